#include "platform/process/interruption.hpp"

#include <atomic>
#include <thread>

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/process/interruption_system.hpp"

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
      interrupted = true;
      end_run();
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      interrupted = true;
      end_terminated(static_cast<int>(event));
    case CTRL_LOGOFF_EVENT:
      // Sent to programs outside the interactive session (a run through
      // remote management) when any user logs off, and it does not say who:
      // that is no reason to stop an installation. The user's own session
      // closes its console, which is the close event.
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

namespace system {

// Windows ends a console program that lets these events through with this status.
void end_as(int) { ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); }

}  // namespace system

void start_watch(std::function<void()> tell_interrupted) {
  system::tell_when_interrupted(std::move(tell_interrupted));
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

void end_hung_up() { end_terminated(CTRL_CLOSE_EVENT); }

// The control handler ends the process from its own thread; a caller that got
// here first waits for it in end_run instead of going on.
void settle() {
  if (interrupted) end_run();
}

}  // namespace interruption
