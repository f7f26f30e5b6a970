#pragma once

#include <functional>

#include "platform/base/non_copyable.hpp"

// Ctrl-C from the console ends the run at once, wherever it is: a line break and
// the interruption message, exit status 0. A hang-up or a termination from
// outside (SIGHUP, SIGTERM, SIGQUIT; on Windows the console's close, logoff and
// shutdown events) ends it as silently as that signal would. Work that must not
// be cut in half runs inside a CriticalSection; state that must be put back or
// removed first registers a Cleanup, which runs on every one of these ends.
namespace interruption {

// Starts watching for the console's interruption and for the termination
// signals; `tell_interrupted` writes what the user is told when Ctrl-C ends
// the run (console::write_interrupted), and must not throw. Called once, first
// thing in main, before any other thread exists (on POSIX every later thread
// inherits the blocked signals, so only the watcher receives them).
void start_watch(std::function<void()> tell_interrupted);

// Lets a Ctrl-C that has already come take effect: when one is on its way, the
// run ends as interrupted and this does not return. Called after waiting for a
// child process, which the same Ctrl-C may have ended: the interruption then
// wins over whatever the caller would do with the child's exit status.
void settle();

// Ends the run as interrupted: waits for a running critical section, runs the
// registered cleanups, tells the user as start_watch() was given and ends the
// process with exit status 0. A second caller waits for the first.
[[noreturn]] void end_run();

// Ends the run after a hang-up or a termination: waits for a running critical
// section, runs the registered cleanups and ends the process the way `cause`
// (a signal number on POSIX, a console event on Windows) ends it by default,
// printing nothing, so that a parent sees that the run was terminated. A caller
// that comes while the run is already ending waits for that end.
[[noreturn]] void end_terminated(int cause);

// Ends the run with exit status `status` after an unexpected failure or a
// setup command that failed: waits for a running critical section, runs the
// registered cleanups, then `report` (what the user is told), as one of the
// ending paths: a Ctrl-C or a termination that comes meanwhile waits, and one
// that came first ends the run in its own way instead.
[[noreturn]] void end_with_status(int status, const std::function<void()>& report);

// Ends the run as a hang-up of its terminal does (end_terminated with the
// system's cause for it), for a hang-up that the input saw first.
[[noreturn]] void end_hung_up();

// While one is alive, an interruption waits before it ends the run.
class CriticalSection : NonCopyable {
 public:
  CriticalSection();
  ~CriticalSection();
};

// While one is alive, its action runs if the run is interrupted.
class Cleanup : NonCopyable {
 public:
  explicit Cleanup(std::function<void()> action);
  ~Cleanup();

 private:
  std::function<void()> action_;
};

}  // namespace interruption
