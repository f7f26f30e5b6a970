#include "platform/console/interruption.hpp"

#include <atomic>
#include <thread>

#include <windows.h>

#include "platform/base/failure.hpp"

namespace interruption {
namespace {

// Set by the control handler before it ends the run, so that settle() sees a
// Ctrl-C whose handler is already on its way.
std::atomic<bool> interrupted{false};

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interrupted = true;
      end_run();
    default:
      return FALSE;
  }
}

}  // namespace

void start_watch() {
  // mingw's POSIX threads give the main thread its thread identity only when
  // it is first asked for. Asked first inside std::thread::join, after other
  // threads (the HTTP client's detached lookups) have come and gone, it was
  // seen to equal the joined thread's, and the join failed with "Resource
  // deadlock avoided" (1 concentrator installation in 7 under wine on two
  // cores). Asked here, before any other thread exists, it is its own.
  (void)std::this_thread::get_id();
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE))
    throw Failure("não foi possível instalar o tratador do console", "SetConsoleCtrlHandler", last_system_error());
}

// The control handler ends the process from its own thread; a caller that got
// here first waits for it in end_run instead of going on.
void settle() {
  if (interrupted) end_run();
}

}  // namespace interruption
