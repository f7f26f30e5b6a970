#pragma once

// What each system does its own way when the run is terminated.
namespace interruption::system {

// Ends the process the way `cause` (a signal number on POSIX, a console event
// on Windows) ends a process that does not handle it.
[[noreturn]] void end_as(int cause);

}  // namespace interruption::system
