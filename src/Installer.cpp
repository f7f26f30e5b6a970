#include "Installer.hpp"

#include <string>

#include "console.hpp"
#include "file_replace.hpp"
#include "host_system.hpp"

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

void install_concentrator() {}

void install_client() {}

void copy_files_snmp(const std::string& path_shutdown) {
  // Each library is replaced whole, never rewritten in place: a running program
  // that has the earlier one mapped would crash.
  for (const char* name :
       {"libnetsnmptrapd.so.40", "libnetsnmpmibs.so.40", "libnetsnmpagent.so.40", "libnetsnmp.so.40"})
    file_replace::replace_with_copy(host_system::join_path(path_shutdown, name),
                                    host_system::join_path("/usr/lib", name));
}
