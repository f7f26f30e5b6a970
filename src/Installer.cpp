#include "Installer.hpp"

#include <string>

#include "console.hpp"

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

void copy_files_snmp(const std::string&) {}
