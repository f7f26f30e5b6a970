#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/transaction/file_ops.hpp"

namespace transaction {

// One file whose whole content is in memory, to be staged by a thread of its
// own (or by the caller's): everything a staging does with the disk, and
// nothing with the transaction's record, which stays the caller's thread's.
struct StageJob {
  // The path that a failure names: the caller's.
  std::string shown;
  // Where the staged file is made, a name that the record holds already.
  std::string place;
  // Whether `place` lies in a folder added whole, where a file there already
  // is an earlier staging of the same path, which this one replaces.
  bool in_new_folder = false;
  // The file that it replaces, if any, whose owner and group it takes; and
  // whether its bytes are compared first, to keep it where they are the same.
  std::optional<file_ops::Found> earlier;
  std::string earlier_path;
  bool compare = false;
  // Its permission bits and times.
  file_ops::Status status;
  std::vector<std::byte> content;
  // Whether its thread starts its writeback; a small file's is left to a
  // WritebackThread.
  bool write_back = true;
  // The file's number in the record, for the outcome; none for a file in a
  // folder added whole, which the record holds with its folder.
  static constexpr std::size_t no_slot = static_cast<std::size_t>(-1);
  std::size_t slot = no_slot;
  // Its number among the jobs of its transaction.
  std::uint64_t sequence = 0;
};

// What a job did.
struct StageOutcome {
  enum class Kind { staged, kept, failed } kind = Kind::staged;
  std::size_t slot = 0;
  std::uint64_t sequence = 0;
  // The staged file's number on its file system.
  std::uint64_t index = 0;
  // A kept file's status now, and the one that it takes.
  file_ops::Status now, after;
  std::optional<Failure> failure;
};

// Creates the staged file at `place`, a name that the record holds already;
// inside a folder added whole (`in_new_folder`), a file there already is an
// earlier staging of the same path, which is replaced. Made inside a critical
// section: an interruption's cleanup, which removes the names that the record
// holds, either finds it or comes first and keeps it from being made.
std::error_code create_staged(std::optional<file_ops::NewFile>& file, const std::string& place, bool in_new_folder,
                              file_ops::NewFile::Access access);

// Compares, or creates, writes, starts the writeback of (if asked) and
// finishes the file of `job`. A file that cannot be made fails; nothing is thrown.
StageOutcome run(const StageJob& job);

}  // namespace transaction
