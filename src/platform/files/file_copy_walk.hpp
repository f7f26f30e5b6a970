#pragma once

// The walk of the merging copy (file_copy::merge_tree), written once above the
// primitives of each system (file_copy_posix.cpp, file_copy_windows.cpp) and
// of the tests' stand-in tree.

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/base/host_system.hpp"
#include "platform/console/interruption.hpp"

namespace file_copy {

// What an entry of the source leads to, its links followed.
enum class EntryKind { file, directory, other };

// What tells one directory from every other: the device or volume that holds
// it and its number there.
struct DirectoryIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

// The merging copy over the primitives of `Tree`:
//   Tree::Folder  an open directory; default-constructible, movable
//   Tree::Status  what an entry leads to, links followed, as it was before
//                 anything of it was read; default-constructible
//   static EntryKind kind_of(const Status&)
//   static DirectoryIdentity identity_of(const Status&)
// and these, each of which answers what failed, if anything did. They name an
// entry both by its `name` in an open `folder` (no folder: the working
// directory, and `name` is the whole path) and by its whole `path`, so that
// each system goes by whichever it works with:
//   status(const Folder* folder, name, path, Status& status)
//   open_source(const Folder* folder, name, path, Status& status, Folder& opened)
//       a source directory whose status was taken, for listing
//   list(Folder& source, path, visit)
//       calls visit(name) for each entry but "." and "..", in the order in
//       which the system lists them
//   make_target(const Folder* folder, name, path)
//       a target directory, private to its owner until it takes its status;
//       one that is there already is used as it is
//   open_target(const Folder* folder, name, path, Folder& opened)
//   copy_file(Folder& source, Folder& target, name, source_path, target_path, const Status& status)
//       the source file's content in place of the target's (the same file,
//       emptied and rewritten) or in a new one, and then the status's
//       permission bits and times
//   take_status(Folder& target, target_path, const Status& status)
//       a target directory's permission bits and times, after its entries
template <class Tree>
class MergeWalk {
 public:
  using Folder = typename Tree::Folder;
  using Status = typename Tree::Status;

  explicit MergeWalk(Tree& tree) : tree_(tree) {}

  // Copies the directory `source` into the directory `target`, as merge_tree
  // does, and returns the description of each entry that could not be copied.
  // Throws Failure when `source` cannot be read or `target` cannot be made.
  std::vector<std::string> run(const std::string& source, const std::string& target) {
    const char* const unreadable = "não foi possível ler a pasta";
    Status status;
    Folder source_folder, target_folder;
    if (auto error = tree_.status(nullptr, source, source, status)) throw Failure(unreadable, source, error);
    if (Tree::kind_of(status) != EntryKind::directory)
      throw Failure(unreadable, source, std::make_error_code(std::errc::not_a_directory));
    if (auto error = tree_.open_source(nullptr, source, source, status, source_folder))
      throw Failure(unreadable, source, error);
    if (auto error = tree_.make_target(nullptr, target, target))
      throw Failure("não foi possível criar o diretório", target, error);
    if (auto error = tree_.open_target(nullptr, target, target, target_folder))
      throw Failure("não foi possível abrir o diretório", target, error);

    directory(source_folder, status, source, target_folder, target);
    return std::move(failures_);
  }

 private:
  void fail(const std::string& source_path, const std::string& target_path, std::error_code reason) {
    failures_.push_back("não foi possível copiar '" + source_path + "' para '" + target_path +
                        "': " + reason.message());
  }

  // Copies the entries of the open directory `source` into the open directory
  // `target`, then gives `target` the source's modes and times.
  void directory(Folder& source, const Status& status, const std::string& source_path, Folder& target,
                 const std::string& target_path) {
    ancestors_.push_back(Tree::identity_of(status));
    const std::error_code unlisted = tree_.list(source, source_path, [&](const std::string& name) {
      entry(source, target, name, host_system::join_path(source_path, name), host_system::join_path(target_path, name));
    });
    if (unlisted) fail(source_path, target_path, unlisted);
    ancestors_.pop_back();
    if (auto error = tree_.take_status(target, target_path, status)) fail(source_path, target_path, error);
  }

  void entry(Folder& source_folder, Folder& target_folder, const std::string& name, const std::string& source_path,
             const std::string& target_path) {
    // Taken before anything is read, so that the times are the source's own.
    Status status;
    if (auto error = tree_.status(&source_folder, name, source_path, status))
      return fail(source_path, target_path, error);

    switch (Tree::kind_of(status)) {
      case EntryKind::file:
        return file(source_folder, target_folder, name, source_path, target_path, status);
      case EntryKind::other:
        return fail(source_path, target_path, std::make_error_code(std::errc::not_supported));
      case EntryKind::directory:
        break;
    }

    // A link that leads back to a directory being copied would never end.
    if (std::find(ancestors_.begin(), ancestors_.end(), Tree::identity_of(status)) != ancestors_.end())
      return fail(source_path, target_path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    Folder source, target;
    if (auto error = tree_.open_source(&source_folder, name, source_path, status, source))
      return fail(source_path, target_path, error);
    if (auto error = tree_.make_target(&target_folder, name, target_path)) return fail(source_path, target_path, error);
    if (auto error = tree_.open_target(&target_folder, name, target_path, target))
      return fail(source_path, target_path, error);
    directory(source, status, source_path, target, target_path);
  }

  void file(Folder& source_folder, Folder& target_folder, const std::string& name, const std::string& source_path,
            const std::string& target_path, const Status& status) {
    interruption::CriticalSection whole_file;
    if (auto error = tree_.copy_file(source_folder, target_folder, name, source_path, target_path, status))
      fail(source_path, target_path, error);
  }

  Tree& tree_;
  std::vector<std::string> failures_;
  // The directories from the source's top down to the one being copied.
  std::vector<DirectoryIdentity> ancestors_;
};

}  // namespace file_copy
