#include <cstdlib>
#include <exception>
#include <string>

#include "Installer.hpp"
#include "Utils.hpp"
#include "platform/console/console.hpp"
#include "platform/payload/embedded_payload.hpp"
#include "platform/console/interruption.hpp"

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

}  // namespace

// The installer's whole run: elevation, the installation step, the closing
// prompt. Ctrl-C and the end of input end it with the interruption message and
// exit status 0; any other failure with its description and exit status 1.
int main() {
  std::set_terminate(end_on_failure);
  try {
    console::prepare();
    interruption::start_watch();

    check_and_run_as_admin();
    start_installation();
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
