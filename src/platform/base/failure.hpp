#pragma once

#include <string>
#include <system_error>
#include <stdexcept>

// Most failures carry the system's reason for them.
#include "platform/base/last_error.hpp"

// An unexpected failure: what could not be done, on which path or command, and
// the system's reason. Only `main` catches it, to print it and end the run.
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& action, const std::string& subject, std::error_code reason)
      : std::runtime_error(action + " '" + subject + "': " + reason.message()) {}
  Failure(const std::string& action, const std::string& subject, const std::string& reason)
      : std::runtime_error(action + " '" + subject + "': " + reason) {}
};
