#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

// The seam through which the unit tests fail any one of the transaction's
// file operations, or stop the run there as a kill would (every later
// operation then fails without touching the disk), as ninja's tests fake its
// DiskInterface. Every file_ops function that changes the disk, flushes it or
// removes something asks first; without a hook the answer is always "go on".
namespace file_ops::gate {

// What the hook answers for one operation.
struct Verdict {
  // The failure that the operation answers, having done nothing: but for a
  // write whose `partly` is set, which writes half of its bytes first.
  std::error_code error;
  bool partly = false;
  explicit operator bool() const { return static_cast<bool>(error); }
};

// Asked with the operation's name ("create", "write", "finish", "rename",
// "exchange", "link", "remove", "remove_folder", "make_folder", "set_status",
// "flush") and the path that it works on.
using Hook = std::function<Verdict(std::string_view operation, const std::string& path)>;

// Sets the hook (tests only, while no transaction runs); an empty one removes it.
void set_hook(Hook hook);

// What the hook says of `operation` on `path`; go on when there is none.
Verdict ask(std::string_view operation, const std::string& path);

}  // namespace file_ops::gate
