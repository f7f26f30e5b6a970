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
//                 anything of it was read; default-constructible, movable
//   Tree::Staged  where a staged file lies and which target it replaces;
//                 default-constructible, movable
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
//   make_target(const Folder* folder, name, path, bool& made)
//       a target directory, private to its owner until it takes its status;
//       one that is there already is used as it is; `made` says whether it
//       was made now
//   open_target(const Folder* folder, name, path, Folder& opened)
//   stage_file(Folder& source, Folder& target, name, source_path, target_path, const Status& status,
//              Staged& staged)
//       a new file beside the target (beside the file that a link there leads
//       to) with the source file's content, then the status's permission bits
//       and times, and what the target keeps of an earlier file there; the
//       target itself is not touched. After a failure, `staged` still names
//       what was made, for discard_file
//   commit_file(target_path, Staged& staged)
//       the staged file renamed over its target
//   discard_file(target_path, const Staged& staged)
//       the staged file removed, if it was made
//   remove_if_empty(path)
//       a target directory that the walk made removed, if it holds nothing
//   take_status(target_path, const Status& status)
//       a target directory's permission bits and times, after its entries
// Every file is staged first; only when the whole walk has gone without a
// failure are the staged files renamed over their targets, all in one critical
// section, and the directories given their statuses. After a failure, or when
// the run is interrupted before that, the staged files and the directories made
// (those still empty) are removed again, and the target is as it was.
template <class Tree>
class MergeWalk {
 public:
  using Folder = typename Tree::Folder;
  using Status = typename Tree::Status;
  using Staged = typename Tree::Staged;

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

    // An interruption removes what is staged; so does every way out before the commit.
    interruption::Cleanup on_interruption([this] { discard(); });
    Undo undo{*this};
    if (auto error = make_target(nullptr, target, target))
      throw Failure("não foi possível criar o diretório", target, error);
    if (auto error = tree_.open_target(nullptr, target, target, target_folder))
      throw Failure("não foi possível abrir o diretório", target, error);

    source_top_ = source;
    target_top_ = target;
    directory(source_folder, status, source, target_folder, target);
    if (failures_.empty()) commit();
    return std::move(failures_);
  }

 private:
  // A staged file, and its path below the tops of the source and target, from
  // which the paths that its failures name are made again: a payload may
  // hold many files.
  struct StagedFile {
    Staged staged;
    std::string relative_path;
  };

  // The paths of a staged file's source and target.
  std::string source_path_of(const StagedFile& file) const {
    return host_system::join_path(source_top_, file.relative_path);
  }
  std::string target_path_of(const StagedFile& file) const {
    return host_system::join_path(target_top_, file.relative_path);
  }

  // A directory copied, whose status waits for the commit.
  struct DirectoryStatus {
    std::string source_path, target_path;
    Status status;
  };

  // Discards what is staged on the way out of run, unless it was committed.
  struct Undo {
    MergeWalk& walk;
    ~Undo() { walk.discard(); }
  };

  void fail(const std::string& source_path, const std::string& target_path, std::error_code reason) {
    failures_.push_back("não foi possível copiar '" + source_path + "' para '" + target_path +
                        "': " + reason.message());
  }

  // Makes a target directory and remembers one made now. Inside a critical
  // section, so that an interruption finds it either unmade or remembered.
  std::error_code make_target(const Folder* folder, const std::string& name, const std::string& path) {
    interruption::CriticalSection remembered;
    bool made = false;
    auto error = tree_.make_target(folder, name, path, made);
    if (made) made_folders_.push_back(path);
    return error;
  }

  // Copies the entries of the open directory `source` into the open directory
  // `target`; `target` takes the source's modes and times at the commit.
  void directory(Folder& source, Status& status, const std::string& source_path, Folder& target,
                 const std::string& target_path) {
    ancestors_.push_back(Tree::identity_of(status));
    const std::error_code unlisted = tree_.list(source, source_path, [&](const std::string& name) {
      entry(source, target, name, host_system::join_path(source_path, name), host_system::join_path(target_path, name));
    });
    if (unlisted) fail(source_path, target_path, unlisted);
    ancestors_.pop_back();
    directories_.push_back({source_path, target_path, std::move(status)});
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
    if (auto error = make_target(&target_folder, name, target_path)) return fail(source_path, target_path, error);
    if (auto error = tree_.open_target(&target_folder, name, target_path, target))
      return fail(source_path, target_path, error);
    directory(source, status, source_path, target, target_path);
  }

  // Stages one file. Inside a critical section, so that an interruption finds
  // the staged file either unmade or remembered, and never half-written.
  void file(Folder& source_folder, Folder& target_folder, const std::string& name, const std::string& source_path,
            const std::string& target_path, const Status& status) {
    interruption::CriticalSection whole_file;
    Staged staged;
    if (auto error = tree_.stage_file(source_folder, target_folder, name, source_path, target_path, status, staged)) {
      tree_.discard_file(target_path, staged);
      return fail(source_path, target_path, error);
    }
    staged_.push_back({std::move(staged), target_path.substr(target_top_.size() + 1)});
  }

  // Renames every staged file over its target, then gives each directory its
  // status, from the deepest up: a directory made read-only first would refuse
  // the files renamed into it.
  void commit() {
    interruption::CriticalSection all_at_once;
    for (auto& file : staged_) {
      const std::string target_path = target_path_of(file);
      if (auto error = tree_.commit_file(target_path, file.staged)) {
        tree_.discard_file(target_path, file.staged);
        fail(source_path_of(file), target_path, error);
      }
    }
    staged_.clear();
    made_folders_.clear();
    for (const auto& folder : directories_)
      if (auto error = tree_.take_status(folder.target_path, folder.status))
        fail(folder.source_path, folder.target_path, error);
  }

  // Removes every staged file, then every directory made that holds nothing,
  // the deepest first. Once only: also from the interruption's thread, which
  // holds the critical sections.
  void discard() {
    interruption::CriticalSection at_once;
    for (const auto& file : staged_) tree_.discard_file(target_path_of(file), file.staged);
    for (auto folder = made_folders_.rbegin(); folder != made_folders_.rend(); ++folder) tree_.remove_if_empty(*folder);
    staged_.clear();
    made_folders_.clear();
  }

  Tree& tree_;
  std::vector<std::string> failures_;
  // The directories being copied, as run was given them.
  std::string source_top_, target_top_;
  // The directories from the source's top down to the one being copied.
  std::vector<DirectoryIdentity> ancestors_;
  std::vector<StagedFile> staged_;
  // The target directories made by this walk, in the order made.
  std::vector<std::string> made_folders_;
  // The directories copied, each after its entries.
  std::vector<DirectoryStatus> directories_;
};

}  // namespace file_copy
