#pragma once

#include <string>
#include <system_error>
#include <stdexcept>

// An unexpected failure: what could not be done, on which path or command, and
// the system's reason. Only `main` catches it, to print it and end the run.
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& action, const std::string& subject, std::error_code reason)
      : std::runtime_error(action + " '" + subject + "': " + reason.message()) {}
  Failure(const std::string& action, const std::string& subject, const std::string& reason)
      : std::runtime_error(action + " '" + subject + "': " + reason) {}
};

// The error code of the last failed system call (errno on POSIX, GetLastError on Windows).
std::error_code last_system_error();
