#pragma once

#include <atomic>
#include <string>

#include "platform/base/non_copyable.hpp"

// A new folder that only the running user can enter: created with mkdtemp and
// mode 0700 on POSIX, under the user's own temporary folder on Windows.
// It is removed with everything in it when the object goes.
class TemporaryFolder : NonCopyable {
 public:
  // Throws Failure when no folder can be made.
  TemporaryFolder();
  ~TemporaryFolder();

  const std::string& path() const { return path_; }

  // Removes the folder and everything in it, without following symbolic links.
  // Only the first call does anything; never throws.
  void remove() noexcept;

 private:
  // The folder's path: made by the system's part.
  static std::string create();

  std::string path_;
  std::atomic<bool> removed_{false};
};
