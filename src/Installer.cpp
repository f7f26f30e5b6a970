#include "Installer.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Comunication.hpp"
#include "Config.hpp"
#include "EarlierRuns.hpp"
#include "Json.hpp"
#include "Preflight.hpp"
#include "Prompts.hpp"
#include "Utils.hpp"
#include "platform/base/failure.hpp"
#include "platform/base/host_system.hpp"
#include "platform/console/console.hpp"
#include "platform/console/printable.hpp"
#include "platform/files/file_system.hpp"
#include "platform/process/installation_lock.hpp"
#include "platform/process/interruption.hpp"
#include "platform/process/process.hpp"
#include "platform/transaction/stage_copy.hpp"
#include "platform/transaction/transaction.hpp"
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
  // Whatever failed, the staged files do not outlive the run: the cleanups
  // remove them.
  interruption::end_with_status(1, [&] { console::write_error_line("Erro inesperado: " + description); });
}

// Runs a Linux setup command in the working directory; anything but exit
// status 0 is an unexpected failure that names the command.
void run_setup_command(const std::string& program, const std::vector<std::string>& arguments = {}) {
  const int status = process::run(program, arguments, process::ErrorStream::console,
                                  process::WhenRunEnds::wait_for_child);
  if (status != 0)
    throw Failure("o comando falhou", process::describe_command(program, arguments),
                  "código de saída " + std::to_string(status));
}

// Runs a Windows setup command; false when it cannot be started or ends with
// a status other than 0, which the procedures report as their own messages.
bool run_succeeded(const std::string& program, const std::vector<std::string>& arguments,
                   process::ErrorStream error_stream = process::ErrorStream::console) {
  try {
    return process::run(program, arguments, error_stream, process::WhenRunEnds::wait_for_child) == 0;
  } catch (const Failure&) {
    return false;
  }
}

bool is_windows() { return host_system::name() == "Windows"; }

// The permission bits that the installation directory and what the role's
// payload puts there take on Linux, so that the role's programs and scripts
// can run; staged with the files, so that they are on the disk with them.
// What the installer does not put there keeps its mode: the configuration
// files, which hold credentials, and an administrator's backups and logs.
std::optional<std::uint32_t> installed_mode() {
  if (is_windows()) return std::nullopt;
  return 0755;
}

// Ends the run after a failed Windows setup command of the concentrator: its
// message, then exit status 0 at once, without the closing prompt.
[[noreturn]] void end_after_failed_setup(std::string_view message) {
  interruption::end_with_status(0, [message] { console::write_line(message); });
}

// A role's payload folder and the lines shown around its copying.
struct RoleFiles {
  std::string_view folder;
  std::string_view copying_line;
  std::string_view copied_line;
};

constexpr RoleFiles concentrator_files{"Concentrator", "🔄 Instalando o Concentrador...",
                                       "✅ Instalação do Concentrador concluída!"};
constexpr RoleFiles client_files{"Client", "🔄 Instalando o Cliente...", "✅ Instalação do Cliente concluída!"};

// The SNMP libraries of the concentrator's payload, which on Linux go to
// library_directory too.
const std::vector<std::string> snmp_libraries = {"libnetsnmptrapd.so.40", "libnetsnmpmibs.so.40",
                                                 "libnetsnmpagent.so.40", "libnetsnmp.so.40"};
const std::string library_directory = "/usr/lib";

// The folders besides the installation directory whose files a role's
// transaction changes.
std::vector<std::string> other_places() {
  return is_windows() ? std::vector<std::string>{} : std::vector{library_directory};
}

// Stages the role's payload folder for the installation directory; its lines
// are shown once the transaction commits.
void stage_role_files(const RoleFiles& role, transaction::Transaction& transaction) {
  extract_embedded_folder(std::string(role.folder), destination_directory, transaction, installed_mode());
  transaction.show_after_commit(std::string(role.copied_line));
}

// The concentrator's answers, with the serial number that the LUMAK gave for them.
struct ConcentratorAnswers {
  std::int64_t port = 0;
  std::string lumak_ip;
  std::string snmp_user;
  std::string snmp_password;
  std::string mac_address;
  std::string serial_number;
};

// True when the portal answers at all; says so either way.
bool portal_is_reachable() {
  console::write_line("Testando comunicação com o servidor...");
  if (!get_api_response(server_api + "getDateTime").success) {
    console::write_line("Erro: Falha na comunicação com a API.");
    return false;
  }
  console::write_line("Comunicação bem-sucedida! Continuando a instalação do concentrador...");
  return true;
}

// Asks the five answers again and again until they are all given, the port is
// a whole number and the LUMAK answers to them over SNMPv3.
ConcentratorAnswers ask_concentrator_answers() {
  for (;;) {
    ConcentratorAnswers answers;
    const std::string port_answer = ask("Digite a porta que será usada pelo concentrador: ");
    answers.lumak_ip = ask("Digite o IP do LUMAK: ");
    answers.snmp_user = ask("Digite o usuário SNMPv3: ");
    answers.snmp_password = ask("Digite a senha SNMPv3: ", Echo::off);
    answers.mac_address = ask("Digite o MAC Address do LUMAK: ");
    if (!all_answered({port_answer, answers.lumak_ip, answers.snmp_user, answers.snmp_password, answers.mac_address}))
      continue;
    // The configuration file needs the port as a whole number; asking again
    // beats failing after the files were copied.
    const std::optional<std::int64_t> port = whole_number(port_answer);
    if (!port) {
      console::write_line("Erro: A porta precisa ser um número inteiro.");
      continue;
    }
    answers.port = *port;

    console::write_line("Verificando a comunicação com o LUMAK...");
    const CheckResult probe = test_snmp_communication(answers.lumak_ip, answers.snmp_user, answers.snmp_password);
    if (probe.success) {
      console::write_line("Comunicação SNMPv3 bem-sucedida!");
      answers.serial_number = probe.content;
      return answers;
    }
    console::write_line(probe.content);
  }
}

// True when the portal has no concentrator yet for the LUMAK with this serial
// number; otherwise says why the installation stops.
bool portal_allows_concentrator(const std::string& serial_number) {
  console::write_line("Verificando se já existe um concentrador para esse equipamento...");
  // The serial number comes from the device: encoded, it cannot add to or end the query.
  const CheckResult duplicate = get_api_response(server_api + "checkShutdownConcentrator&SerialNum=" +
                                                 encode_query_value(serial_number) + "&Version=3.0.0");
  if (!duplicate.success) {
    console::write_line(console::printable(duplicate.content));
    return false;
  }
  if (duplicate.content == "true") {
    console::write_line("Já existe um concentrador para esse equipamento.");
    return false;
  }
  return true;
}

// What the concentrator's configuration file gets from this run: the answers,
// the serial number and this machine's address (null when it has none).
ConfigRecord concentrator_record(const ConcentratorAnswers& answers) {
  ConfigRecord record = ConfigRecord::object();
  record["porta_concentrator"] = answers.port;
  record["ip_lumak"] = answers.lumak_ip;
  record["usuario_snmp"] = answers.snmp_user;
  record["senha_snmp"] = answers.snmp_password;
  record["mac_address"] = answers.mac_address;
  record["numero_serie"] = answers.serial_number;
  const std::optional<std::string> local_ip = get_local_ip();
  record["ip_computador"] = local_ip ? ConfigRecord(*local_ip) : ConfigRecord(nullptr);
  return record;
}

// Makes sure, before anything is changed, that the concentrator's installation
// with `record` can finish: on Linux its SNMP libraries go to /usr/lib as well.
void ensure_concentrator_can_finish(const ConfigRecord& record) {
  ensure_installation_can_finish({.payload_folder = std::string(concentrator_files.folder),
                                  .config_file = json_concentrator_file,
                                  .default_structure = json_structure_concentrator,
                                  .new_data = record,
                                  .libraries = is_windows() ? std::vector<std::string>{} : snmp_libraries,
                                  .library_directory = library_directory});
}

// Runs the concentrator's setup commands in the installation directory. On
// Windows a failed one ends the run with its message; elsewhere the SNMP
// libraries are placed and the files made executable first.
void run_concentrator_setup() {
  process::set_working_directory(destination_directory);
  if (is_windows()) {
    if (!run_succeeded("./Pulvane.exe", {"-r"})) end_after_failed_setup("Erro ao executar o registro do Concentrador");
    if (!run_succeeded("ConfiguraPulvane.bat", {}, process::ErrorStream::discarded))
      end_after_failed_setup("Erro ao configurar o Concentrador");
    return;
  }
  run_setup_command("./Pulvane", {"-r"});
  run_setup_command("./start_pulvane.sh");
}

// The client's answers, as typed: the concentrator's address and port.
struct ClientAnswers {
  std::string concentrator_ip;
  std::string concentrator_port;
};

// Asks both answers again until both are given.
ClientAnswers ask_client_answers() {
  for (;;) {
    ClientAnswers answers;
    answers.concentrator_ip = ask("Digite o IP do Concentrador: ");
    answers.concentrator_port = ask("Digite a porta usada pelo concentrador: ");
    if (all_answered({answers.concentrator_ip, answers.concentrator_port})) return answers;
  }
}

// True when the concentrator accepts a TCP connection at the answers' address
// and port; says so either way.
bool concentrator_is_reachable(const ClientAnswers& answers) {
  console::write_line("Testando comunicação com o concentrador (" + answers.concentrator_ip + ":" +
                      answers.concentrator_port + ")...");
  if (!test_concentrator_connectivity(answers.concentrator_ip, answers.concentrator_port)) {
    console::write_line("Erro: O cliente não conseguiu se comunicar com o concentrador. Verifique IP e porta.");
    return false;
  }
  console::write_line("Comunicação bem-sucedida com o concentrador!");
  return true;
}

// What the client's configuration file gets from this run: the answers, the
// port as a number.
ConfigRecord client_record(const ClientAnswers& answers) {
  ConfigRecord record = ConfigRecord::object();
  record["ip_concentrator"] = answers.concentrator_ip;
  // The connection was made to this port, so it is a whole number (the same rule reads both).
  record["porta_concentrator"] = whole_number(answers.concentrator_port).value();
  return record;
}

// Makes sure, before anything is changed, that the client's installation with
// `record` can finish.
void ensure_client_can_finish(const ConfigRecord& record) {
  ensure_installation_can_finish({.payload_folder = std::string(client_files.folder),
                                  .config_file = json_client_file,
                                  .default_structure = json_structure_client,
                                  .new_data = record,
                                  .libraries = {},
                                  .library_directory = {}});
}

// Runs the client's setup commands in the installation directory. On Windows a
// failed one is only reported.
void run_client_setup() {
  process::set_working_directory(destination_directory);
  if (is_windows()) {
    if (!run_succeeded("ConfiguraPulvane.bat", {}, process::ErrorStream::discarded))
      console::write_line("Erro ao executar o programa, arquivo nao encotrado");
    return;
  }
  run_setup_command("./start_pulvane.sh");
}

}  // namespace

int run_installer(InstallationStep installation_step) {
  std::set_terminate(end_on_failure);
  try {
    console::prepare();
    interruption::start_watch(console::write_interrupted);

    check_and_run_as_admin();
    installation_step();

    console::write_prompt("Aperte 'Enter' para fechar");
    console::read_line();
    return 0;
  } catch (const console::OutputClosed&) {
    interruption::end_hung_up();
  } catch (const console::InputEnded& ended) {
    // The reader may see a terminal hang up before its SIGHUP comes: the run
    // still ends as hung up.
    if (ended.why == console::InputEnded::Why::hang_up) interruption::end_hung_up();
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

  if (option != "1" && option != "2") {
    console::write_line("Opção inválida.");
    return;
  }
  // Held until the procedure ends, before the closing prompt: two
  // installations at once would mix their files and configurations.
  const std::optional<InstallationLock> lock = InstallationLock::try_acquire(destination_directory);
  if (!lock) {
    console::write_line("Erro: Outra instalação do Pulvane está em andamento.");
    return;
  }
  finish_earlier_runs(other_places(), {concentrator_files.folder, client_files.folder});
  if (option == "1")
    install_concentrator();
  else
    install_client();
}

void install_concentrator() {
  console::write_line("Instalação do concentrador iniciada...");
  if (!portal_is_reachable()) return;
  const ConcentratorAnswers answers = ask_concentrator_answers();
  if (!portal_allows_concentrator(answers.serial_number)) return;

  console::write_line("Iniciando a instalação dos arquivos...");
  const ConfigRecord record = concentrator_record(answers);
  console::write_line(concentrator_files.copying_line);
  ensure_concentrator_can_finish(record);
  {
    transaction::Transaction transaction(destination_directory, other_places());
    stage_role_files(concentrator_files, transaction);
    create_or_update_json(json_concentrator_file, json_structure_concentrator, record, transaction);
    if (!is_windows()) copy_files_snmp(destination_directory, transaction);
    transaction.commit();
  }
  run_concentrator_setup();
}

void install_client() {
  console::write_line("Instalação do cliente iniciada...");
  const ClientAnswers answers = ask_client_answers();
  if (!concentrator_is_reachable(answers)) return;

  const ConfigRecord record = client_record(answers);
  console::write_line(client_files.copying_line);
  ensure_client_can_finish(record);
  {
    transaction::Transaction transaction(destination_directory, other_places());
    stage_role_files(client_files, transaction);
    create_or_update_json(json_client_file, json_structure_client, record, transaction);
    transaction.commit();
  }
  run_client_setup();
}

void copy_files_snmp(const std::string& path_shutdown, transaction::Transaction& transaction) {
  // Each library is replaced whole, never rewritten in place: a running program
  // that has the earlier one mapped would crash. Its source is what the
  // transaction puts in path_shutdown, with the payload's own mode, which the
  // copy there does not keep.
  const std::vector<PayloadEntry> payload = payload_entries(std::string(concentrator_files.folder));
  for (const std::string& name : snmp_libraries) {
    const std::string source = file_system::join(path_shutdown, name);
    const auto entry = std::find_if(payload.begin(), payload.end(),
                                    [&](const PayloadEntry& item) { return item.relative == name; });
    transaction::stage_file_copy(transaction.content_of(source), file_system::join(library_directory, name),
                                 transaction, source,
                                 entry == payload.end() ? std::nullopt : std::optional(entry->mode));
  }
}

void copy_files_snmp(const std::string& path_shutdown) {
  transaction::Transaction transaction(path_shutdown, other_places());
  copy_files_snmp(path_shutdown, transaction);
  transaction.commit();
}
