#pragma once

// What the tests of both systems expect where each system has its own way:
// the reasons it gives, the form of its executables, its command interpreter,
// where a lock goes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace host_expectations {

// The reason that the system gives for a path that names nothing, as a
// Failure shows it ("No such file or directory" on POSIX).
std::string missing_file_reason();

// Whether the file or folder at `path` has what the system keeps of the
// permission bits `mode`: all of them on POSIX; on Windows, where the
// read-only attribute stands for them, only whether a file is writable.
::testing::AssertionResult keeps_mode(const std::string& path, unsigned mode);

// The first bytes of an executable: ELF's magic on POSIX, "MZ" on Windows.
std::string executable_magic();

// The system's name as the installer gives it: "Linux" here on POSIX,
// "Windows" on Windows.
std::string system_name();

// What joins a folder and a name in a path: "/" on POSIX, "\\" on Windows.
std::string path_separator();

// A program and its arguments.
struct Command {
  std::string program;
  std::vector<std::string> arguments;
};

// What runs `script` in the system's command interpreter: sh -c on POSIX,
// cmd /c on Windows.
Command shell(const std::string& script);

// A place of the test's own for an installation lock (InstallationLock's
// try_acquire_at): a lock file in `folder` on POSIX, a mutex that no
// installer uses on Windows.
std::string lock_place(const std::string& folder);

}  // namespace host_expectations
