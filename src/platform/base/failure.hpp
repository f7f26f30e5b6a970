#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <stdexcept>
#include <vector>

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
  // Failures described already, joined (Failures).
  explicit Failure(const std::string& descriptions) : std::runtime_error(descriptions) {}
};

// The failures of a walk that goes on past each one (a copy that names every
// entry it could not stage): each kept as its description, the first few
// named, the rest counted.
class Failures {
 public:
  void add(const Failure& failure) {
    if (named_.size() < most_named)
      named_.emplace_back(failure.what());
    else
      ++more_;
  }

  // Throws one Failure naming each kept failure and how many more there were;
  // nothing when there was none.
  void throw_if_any() const {
    if (named_.empty()) return;
    std::string description;
    for (const std::string& one : named_) description += (description.empty() ? "" : "; ") + one;
    if (more_ > 0) description += "; e mais " + std::to_string(more_) + (more_ == 1 ? " falha" : " falhas");
    throw Failure(description);
  }

 private:
  static constexpr std::size_t most_named = 10;
  std::vector<std::string> named_;
  std::size_t more_ = 0;
};
