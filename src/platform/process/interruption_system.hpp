#pragma once

#include <functional>

// What each system does its own way when the run is terminated.
namespace interruption::system {

// Keeps what end_run() tells the user (start_watch's argument).
void tell_when_interrupted(std::function<void()> tell);

// Ends the process the way `cause` (a signal number on POSIX, a console event
// on Windows) ends a process that does not handle it.
[[noreturn]] void end_as(int cause);

}  // namespace interruption::system
