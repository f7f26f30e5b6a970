#include "Installer.hpp"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Comunication.hpp"
#include "Config.hpp"
#include "Json.hpp"
#include "Utils.hpp"
#include "platform/console/console.hpp"
#include "platform/console/interruption.hpp"
#include "platform/console/printable.hpp"
#include "platform/payload/embedded_payload.hpp"
#include "platform/base/failure.hpp"
#include "platform/files/file_replace.hpp"
#include "platform/base/host_system.hpp"
#include "platform/process/process.hpp"
#include "platform/files/tree_modes.hpp"
#include "text/whole_number.hpp"

namespace {

// Ends the run after a failure that nothing expects: its description on the
// error stream and exit status 1. Also the terminate handler, so that a failure
// escaping another thread does not end in an abort and a core dump.
[[noreturn]] void end_on_failure() {
  std::string description = "falha desconhecida.";
  try {
    if (auto failure = std::current_exception()) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    description = error.what();
  } catch (...) {
  }
  // Whatever failed, the unpacked payload does not outlive the run.
  embedded_payload::discard();
  console::write_error_line("Erro inesperado: " + description);
  std::_Exit(1);
}

// Whether the terminal shows an answer as it is typed.
enum class Echo { on, off };

// `text` without white space at either end.
std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// Shows `prompt` and reads the answer, trimmed.
std::string ask(std::string_view prompt, Echo echo = Echo::on) {
  console::write_prompt(prompt);
  return trimmed(echo == Echo::off ? console::read_hidden_line() : console::read_line());
}

// Runs a Linux setup command in the working directory; anything but exit
// status 0 is an unexpected failure that names the command.
void run_setup_command(const std::string& program, const std::vector<std::string>& arguments = {}) {
  const int status = process::run(program, arguments);
  if (status != 0)
    throw Failure("o comando falhou", process::describe_command(program, arguments),
                  "código de saída " + std::to_string(status));
}

// Runs a Windows setup command; false when it cannot be started or ends with
// a status other than 0, which the procedures report as their own messages.
bool run_succeeded(const std::string& program, const std::vector<std::string>& arguments,
                   process::ErrorStream error_stream = process::ErrorStream::console) {
  try {
    return process::run(program, arguments, error_stream) == 0;
  } catch (const Failure&) {
    return false;
  }
}

// Gives the installation directory and everything under it mode 0755, so the
// role's programs and scripts can run; the configuration files, which hold
// credentials, keep their own modes.
void make_installation_executable() {
  using std::filesystem::perms;
  set_tree_modes(destination_directory,
                 perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec,
                 {json_concentrator_file, json_client_file});
}

bool is_windows() { return host_system::name() == "Windows"; }

// Ends the run after a failed Windows setup command of the concentrator: its
// message, then exit status 0 at once, without the closing prompt; the
// unpacked payload does not outlive the run.
[[noreturn]] void end_after_failed_setup(std::string_view message) {
  console::write_line(message);
  embedded_payload::discard();
  process::end(0);
}

}  // namespace

int run_installer(InstallationStep installation_step) {
  std::set_terminate(end_on_failure);
  try {
    console::prepare();
    interruption::start_watch();

    check_and_run_as_admin();
    installation_step();
    // The payload was copied; the closing prompt may wait for long.
    embedded_payload::discard();

    console::write_prompt("Aperte 'Enter' para fechar");
    console::read_line();
    return 0;
  } catch (const console::InputEnded&) {
    interruption::end_run();
  } catch (...) {
    end_on_failure();
  }
}

void start_installation() {
  console::write_line("Escolha o tipo de instalação:");
  console::write_line("1 - Concentrador");
  console::write_line("2 - Cliente");
  console::write_prompt("Digite o número da opção desejada: ");
  // Not trimmed: " 1" is not "1".
  const std::string option = console::read_line();

  if (option == "1")
    install_concentrator();
  else if (option == "2")
    install_client();
  else
    console::write_line("Opção inválida.");
}

void install_concentrator() {
  console::write_line("Instalação do concentrador iniciada...");
  console::write_line("Testando comunicação com o servidor...");
  if (!get_api_response(server_api + "getDateTime").success) {
    console::write_line("Erro: Falha na comunicação com a API.");
    return;
  }
  console::write_line("Comunicação bem-sucedida! Continuando a instalação do concentrador...");

  std::string lumak_ip, snmp_user, snmp_password, mac_address, serial_number;
  std::int64_t concentrator_port = 0;
  for (;;) {
    const std::string port_answer = ask("Digite a porta que será usada pelo concentrador: ");
    lumak_ip = ask("Digite o IP do LUMAK: ");
    snmp_user = ask("Digite o usuário SNMPv3: ");
    snmp_password = ask("Digite a senha SNMPv3: ", Echo::off);
    mac_address = ask("Digite o MAC Address do LUMAK: ");
    if (port_answer.empty() || lumak_ip.empty() || snmp_user.empty() || snmp_password.empty() ||
        mac_address.empty()) {
      console::write_line("Erro: Todos os campos são obrigatórios.");
      continue;
    }
    // The configuration file needs the port as a whole number; asking again
    // beats failing after the files were copied.
    const auto port = whole_number(port_answer);
    if (!port) {
      console::write_line("Erro: A porta precisa ser um número inteiro.");
      continue;
    }
    concentrator_port = *port;

    console::write_line("Verificando a comunicação com o LUMAK...");
    const CheckResult probe = test_snmp_communication(lumak_ip, snmp_user, snmp_password);
    if (probe.success) {
      console::write_line("Comunicação SNMPv3 bem-sucedida!");
      serial_number = probe.content;
      break;
    }
    console::write_line(probe.content);
  }

  console::write_line("Verificando se já existe um concentrador para esse equipamento...");
  // The serial number comes from the device: encoded, it cannot add to or end the query.
  const CheckResult duplicate = get_api_response(server_api + "checkShutdownConcentrator&SerialNum=" +
                                                 encode_query_value(serial_number) + "&Version=3.0.0");
  if (!duplicate.success) {
    console::write_line(console::printable(duplicate.content));
    return;
  }
  if (duplicate.content == "true") {
    console::write_line("Já existe um concentrador para esse equipamento.");
    return;
  }

  console::write_line("Iniciando a instalação dos arquivos...");
  console::write_line("🔄 Instalando o Concentrador...");
  extract_embedded_folder("Concentrator", destination_directory);
  console::write_line("✅ Instalação do Concentrador concluída!");

  ConfigRecord user_data = ConfigRecord::object();
  user_data["porta_concentrator"] = concentrator_port;
  user_data["ip_lumak"] = lumak_ip;
  user_data["usuario_snmp"] = snmp_user;
  user_data["senha_snmp"] = snmp_password;
  user_data["mac_address"] = mac_address;
  user_data["numero_serie"] = serial_number;
  const std::optional<std::string> local_ip = get_local_ip();
  user_data["ip_computador"] = local_ip ? ConfigRecord(*local_ip) : ConfigRecord(nullptr);
  create_or_update_json(json_concentrator_file, json_structure_concentrator, user_data);

  process::set_working_directory(destination_directory);
  if (is_windows()) {
    if (!run_succeeded("./Pulvane.exe", {"-r"})) end_after_failed_setup("Erro ao executar o registro do Concentrador");
    if (!run_succeeded("ConfiguraPulvane.bat", {}, process::ErrorStream::discarded))
      end_after_failed_setup("Erro ao configurar o Concentrador");
    return;
  }
  copy_files_snmp(destination_directory);
  make_installation_executable();
  run_setup_command("./Pulvane", {"-r"});
  run_setup_command("./start_pulvane.sh");
}

void install_client() {
  console::write_line("Instalação do cliente iniciada...");
  std::string concentrator_ip, concentrator_port;
  for (;;) {
    concentrator_ip = ask("Digite o IP do Concentrador: ");
    concentrator_port = ask("Digite a porta usada pelo concentrador: ");
    if (!concentrator_ip.empty() && !concentrator_port.empty()) break;
    console::write_line("Erro: Todos os campos são obrigatórios.");
  }

  console::write_line("Testando comunicação com o concentrador (" + concentrator_ip + ":" + concentrator_port +
                      ")...");
  // The probe accepts only a decimal port from 1 to 65535, so it converts below.
  if (!test_concentrator_connectivity(concentrator_ip, concentrator_port)) {
    console::write_line("Erro: O cliente não conseguiu se comunicar com o concentrador. Verifique IP e porta.");
    return;
  }
  console::write_line("Comunicação bem-sucedida com o concentrador!");
  console::write_line("🔄 Instalando o Cliente...");
  extract_embedded_folder("Client", destination_directory);
  console::write_line("✅ Instalação do Cliente concluída!");

  ConfigRecord user_data = ConfigRecord::object();
  user_data["ip_concentrator"] = concentrator_ip;
  user_data["porta_concentrator"] = whole_number(concentrator_port).value();
  create_or_update_json(json_client_file, json_structure_client, user_data);

  process::set_working_directory(destination_directory);
  if (is_windows()) {
    if (!run_succeeded("ConfiguraPulvane.bat", {}, process::ErrorStream::discarded))
      console::write_line("Erro ao executar o programa, arquivo nao encotrado");
    return;
  }
  make_installation_executable();
  run_setup_command("./start_pulvane.sh");
}

void copy_files_snmp(const std::string& path_shutdown) {
  // Each library is replaced whole, never rewritten in place: a running program
  // that has the earlier one mapped would crash.
  for (const char* name :
       {"libnetsnmptrapd.so.40", "libnetsnmpmibs.so.40", "libnetsnmpagent.so.40", "libnetsnmp.so.40"})
    file_replace::replace_with_copy(host_system::join_path(path_shutdown, name),
                                    host_system::join_path("/usr/lib", name));
}
