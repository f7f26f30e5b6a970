#pragma once

#include <string>
#include <vector>

// Child processes and the running process itself.
namespace process {

enum class ErrorStream { console, discarded };

// What an end of the run from outside (a termination, a hang-up, Ctrl-C)
// does while the child runs: ends the run at once, or first waits for the
// child, which goes on as the system lets it (a setup command, which a second
// installer must not meet halfway).
enum class WhenRunEnds { leave_child, wait_for_child };

// Runs `program` (a bare name, searched on the PATH, or a path) with `arguments`
// in the current working directory, sharing the console, and waits for it. The
// child starts with default signal handling, so Ctrl-C reaches it as usual. On
// Windows a batch script (.bat, .cmd) runs through the command interpreter,
// its name and arguments quoted; one that quotes cannot keep plain (a quote, a
// %, a control character) cannot be started.
// Returns its exit status (128 + the signal's number when a signal ended it);
// when a Ctrl-C ended it, the run ends as interrupted instead.
// A program that cannot be started throws Failure.
int run(const std::string& program, const std::vector<std::string>& arguments,
        ErrorStream error_stream = ErrorStream::console, WhenRunEnds when_run_ends = WhenRunEnds::leave_child);

// The command as a person would type it, for messages: the program and its
// arguments joined with blanks.
std::string describe_command(const std::string& program, const std::vector<std::string>& arguments);

// Makes `directory` the working directory of the process. Throws Failure.
void set_working_directory(const std::string& directory);

// The full path of the running executable.
std::string own_executable_path();

// The command-line arguments of the running process, without the program name.
std::vector<std::string> own_arguments();

// Ends the process at once with `status`; nothing else runs.
[[noreturn]] void end(int status);

}  // namespace process
