/*
 * Gives the shared tests the POSIX side of what differs between hosts, as fixed values apart from
 * the error text, which comes from the standard library, and the mode, which is read from the
 * file.
 */
#include "host_expectations.hpp"

#include <system_error>

#include <sys/stat.h>

namespace host_expectations {

std::string missing_file_reason() { return std::make_error_code(std::errc::no_such_file_or_directory).message(); }

::testing::AssertionResult keeps_mode(const std::string& path, unsigned mode) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return ::testing::AssertionFailure() << path << " is missing";
  const unsigned found = status.st_mode & 07777;
  if (found == mode) return ::testing::AssertionSuccess();
  // std::oct stays in force on the stream, so both modes print in octal.
  return ::testing::AssertionFailure() << path << " has the mode " << std::oct << found << ", not " << mode;
}

// Two literals, because E is a hexadecimal digit and would otherwise be taken into the \x7f
// escape.
std::string executable_magic() { return "\x7f" "ELF"; }

Command shell(const std::string& script) { return {"sh", {"-c", script}}; }

std::string system_name() { return "Linux"; }

std::string path_separator() { return "/"; }

std::string lock_place(const std::string& folder) { return folder + "/installation.lock"; }

}  // namespace host_expectations
