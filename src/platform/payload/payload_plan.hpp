#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/payload/archive_format.hpp"
#include "platform/transaction/file_ops.hpp"

// What installing one payload folder of the archive writes, read from the
// archive's headers alone before anything is written: each folder and file,
// with the symbolic links of the payload followed (a link is installed as
// what it leads to, a hard link as a copy of its target).
namespace payload_plan {

struct Item {
  enum class Kind { folder, file } kind = Kind::file;
  // Below the payload folder, its parts joined by "/"; empty for the folder itself.
  std::string relative;
  file_ops::Status status;
  std::uint64_t size = 0;
  // Where the headers of the entry whose data a file takes begin.
  std::uint64_t entry_offset = 0;
  // Whether that entry is the file's own, written as the archive is read;
  // otherwise it is read again after the whole archive (a link's copy).
  bool own_entry = false;
};

struct Plan {
  // Folders before what they hold.
  std::vector<Item> items;
  // Whether the archive holds the folder at all.
  bool found = false;
};

// The plan of `folder` ("Concentrator", "Client") in the archive of
// `trailer.archive_size` bytes at `offset`. Throws Failure naming
// `shown_path` for a damaged archive, and for a link that leads out of its
// payload folder, to nothing, or round in a loop.
Plan survey(const payload_archive::ReadAt& read_at, std::uint64_t offset, const payload_archive::Trailer& trailer,
            const std::string& folder, const std::string& shown_path);

}  // namespace payload_plan
