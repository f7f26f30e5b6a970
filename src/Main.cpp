#include <exception>

#include "Installer.hpp"
#include "Utils.hpp"
#include "console.hpp"
#include "interruption.hpp"

// The installer's whole run: elevation, the installation step, the closing
// prompt. Ctrl-C and the end of input end it with the interruption message and
// exit status 0; any other failure with its description and exit status 1.
int main() {
  try {
    console::prepare();
    interruption::start_watch();

    check_and_run_as_admin();
    start_installation();

    console::write_prompt("Aperte 'Enter' para fechar");
    console::read_line();
    return 0;
  } catch (const console::InputEnded&) {
    interruption::end_run();
  } catch (const std::exception& error) {
    console::write_error_line(std::string("Erro inesperado: ") + error.what());
  } catch (...) {
    console::write_error_line("Erro inesperado: falha desconhecida.");
  }
  return 1;
}
