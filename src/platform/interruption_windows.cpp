#include "interruption.hpp"

#include <windows.h>

#include "failure.hpp"

namespace interruption {
namespace {

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      end_run();
    default:
      return FALSE;
  }
}

}  // namespace

void start_watch() {
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE))
    throw Failure("não foi possível instalar o tratador do console", "SetConsoleCtrlHandler", last_system_error());
}

// Windows runs the control handler on a thread of its own, which ends the
// process; there is no pending signal to ask about here.
void settle() {}

}  // namespace interruption
