/*
 * Copies a folder into a transaction by walking it depth first: folders are made and files staged
 * on the way, while folder statuses are collected and set only after the whole walk. `folder` and
 * `entry_of` call each other, one per level, sharing a read buffer, the list of folders entered
 * and the list of failures. Any failure collected is thrown before the first status is set.
 */
#include "platform/transaction/stage_folder.hpp"

#include <algorithm>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/transaction.hpp"

namespace transaction {
namespace {

const char* const unreadable = "não foi possível ler";
const char* const unreadable_file = "não foi possível ler o arquivo";

// Files are read in pieces of this size.
constexpr std::size_t piece_size = 256 << 10;

// `status` with the permission bits `mode`, when given.
file_ops::Status with_mode(file_ops::Status status, std::optional<std::uint32_t> mode) {
  if (mode) status.mode = *mode;
  return status;
}

// Stages the regular file `source`, whose status is `found`, as `target`.
void stage_copy(const std::string& source, const file_ops::Found& found, const std::string& target,
                Transaction& transaction, const std::string& shown, std::vector<std::byte>& buffer,
                std::optional<std::uint32_t> mode) {
  std::error_code error;
  file_ops::ReadFile in(source, error);
  if (error) throw Failure(unreadable_file, shown, error);
  // The callback borrows `in` and the caller's `buffer`, and each call overwrites the piece given
  // before. With full reads, a file of 600000 bytes comes as 262144, 262144 and 75712.
  transaction.stage_file(target, found.size, with_mode(found.status, mode), [&]() -> std::span<const std::byte> {
    std::error_code failed;
    const std::size_t count = in.read(buffer.data(), buffer.size(), failed);
    if (failed) throw Failure(unreadable_file, shown, failed);
    return {buffer.data(), count};
  });
}

// The state of one walk, made fresh for each stage_folder call. It holds the transaction by
// reference, so it must not outlive it.
struct FolderCopy {
  Transaction& transaction;
  // Given to files and folders alike; without it each keeps the bits of its source.
  std::optional<std::uint32_t> mode;
  // Device and number of the folders entered, which identify a folder whatever path or link led to
  // it. One walked to its end is off the list again, so two sibling links to the same folder give
  // two copies and are not taken for a loop.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ancestors;
  // Filled as each folder is completed, so a folder comes after those inside it: for a/b, first
  // a/b, then a. They wait here because adding an entry to a folder changes its modification time.
  std::vector<std::pair<std::string, file_ops::Status>> statuses;
  std::vector<std::byte> buffer = std::vector<std::byte>(piece_size);
  // An entry that cannot be staged does not stop the walk: each is named once
  // it is over, and the transaction discards everything.
  Failures failed;

  void folder(const std::string& source, const std::string& target, const file_ops::Found& found) {
    transaction.make_folders(target);
    // Entered before the entries are read, so that a link in this folder to the folder itself is
    // already recognised.
    ancestors.emplace_back(found.device, found.index);
    for (const auto& entry : file_ops::list(source)) {
      const std::string from = file_system::join(source, entry.name), to = file_system::join(target, entry.name);
      try {
        // Only a Failure is collected; any other exception ends the walk. A subfolder that cannot
        // be listed also arrives here, as one failed entry of its parent.
        entry_of(from, to);
      } catch (const Failure& failure) {
        failed.add(failure);
      }
    }
    ancestors.pop_back();
    statuses.emplace_back(target, with_mode(found.status, mode));
  }

  // Stages what `from` names (links followed) at `to`.
  void entry_of(const std::string& from, const std::string& to) {
    std::error_code error;
    // The kind is that of what the link leads to, so a link whose target is gone is absent here
    // and is reported as a missing file.
    const file_ops::Found inside = file_ops::look_through(from, error);
    if (error) throw Failure(unreadable, from, error);
    if (inside.kind == file_ops::Found::Kind::file) {
      stage_copy(from, inside, to, transaction, from, buffer, mode);
    } else if (inside.kind == file_ops::Found::Kind::directory) {
      // A link back to a folder being copied would never end.
      if (std::find(ancestors.begin(), ancestors.end(), std::pair(inside.device, inside.index)) != ancestors.end())
        throw Failure(unreadable, from, std::make_error_code(std::errc::too_many_symbolic_link_levels));
      folder(from, to, inside);
    } else {
      // What remains besides absence is neither file nor folder, such as a pipe or a device, and
      // has no content to copy.
      throw Failure(unreadable, from, inside.kind == file_ops::Found::Kind::absent
                                          ? std::make_error_code(std::errc::no_such_file_or_directory)
                                          : std::make_error_code(std::errc::not_supported));
    }
  }
};

}  // namespace

void stage_file_copy(const std::string& source, const std::string& target, Transaction& transaction,
                     const std::string& shown, std::optional<std::uint32_t> mode) {
  std::error_code error;
  const file_ops::Found found = file_ops::look_through(source, error);
  // A missing source is not an error of the look, so it gets its code here.
  if (!error && found.kind != file_ops::Found::Kind::file)
    error = std::make_error_code(found.kind == file_ops::Found::Kind::absent ? std::errc::no_such_file_or_directory
                                                                              : std::errc::is_a_directory);
  if (error) throw Failure(unreadable_file, shown, error);
  std::vector<std::byte> buffer(piece_size);
  stage_copy(source, found, target, transaction, shown, buffer, mode);
}

void stage_folder(const std::string& source, const std::string& destination, Transaction& transaction,
                  std::optional<std::uint32_t> mode) {
  std::error_code error;
  const file_ops::Found found = file_ops::look_through(source, error);
  if (error) throw Failure(unreadable, source, error);
  // The top folder is checked here because entry_of sees only what lies below it.
  if (found.kind != file_ops::Found::Kind::directory)
    throw Failure(unreadable, source, std::make_error_code(std::errc::not_a_directory));
  // `buffer` and `failed` are left out and take the defaults of their declarations.
  FolderCopy copy{transaction, mode, {}, {}};
  copy.folder(source, destination, found);
  // Must come before the statuses: a folder that failed has none in the list, and the caller has
  // to learn of every failed entry at once.
  copy.failed.throw_if_any();
  for (const auto& [path, status] : copy.statuses) transaction.set_folder_status(path, status);
}

}  // namespace transaction
