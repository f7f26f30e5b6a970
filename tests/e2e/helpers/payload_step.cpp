// The installer's whole run (run_installer) with this installation step in
// place of the menu: it asks for a payload folder's name and a destination,
// extracts the one into the other as the installation procedures do, shows
// where the payload folder was taken from and waits for one more line:
// another payload folder to extract into the same destination the same way,
// or an empty line to go on. The tests use it to watch the extraction through
// the run's every way out: the closing prompt, an interruption, an unexpected
// failure.

#include <string>

#include "Installer.hpp"
#include "Json.hpp"
#include "platform/console/console.hpp"

namespace {

void extract_folders() {
  console::write_prompt("Pasta: ");
  std::string folder = console::read_line();
  console::write_prompt("Destino: ");
  const std::string destination = console::read_line();
  while (!folder.empty()) {
    const bool found = extract_embedded_folder(folder, destination);
    console::write_line(std::string("Resultado: ") + (found ? "true" : "false"));
    console::write_line("Origem: '" + get_embedded_path(folder) + "'");
    console::write_prompt("Continuar: ");
    folder = console::read_line();
  }
}

}  // namespace

int main() { return run_installer(extract_folders); }
