#pragma once

#include <string>
#include <system_error>
#include <stdexcept>

// Most failures carry the system's reason for them.
#include "platform/base/last_error.hpp"

// An unexpected failure: what could not be done, on which path or command, and
// the system's reason. `main` turns it into the error line and exit status 1.
// A few places catch it first: the digest's worker thread, to hand it to the
// thread that waits for the digest; the Windows setup commands, whose failure
// to start the procedure reports as its own message; and the writing of the
// error line and of the interruption message, which give up quietly when the
// console itself fails.
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& action, const std::string& subject, std::error_code reason)
      : std::runtime_error(action + " '" + subject + "': " + reason.message()) {}
  Failure(const std::string& action, const std::string& subject, const std::string& reason)
      : std::runtime_error(action + " '" + subject + "': " + reason) {}
};
