#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/crypto.hpp"

namespace payload_plan {
struct Plan;
}
namespace transaction {
class Transaction;
}

// The payload that the build appends to the program: a pax tar archive, then a
// trailer of payload_trailer_size bytes: the magic text, the archive's length
// as 20 decimal digits, a blank, its SHA-256 as 64 lower-case hexadecimal
// digits and a line break. cmake/append-payload.cmake writes the same form.
namespace payload_archive {

inline constexpr std::string_view trailer_magic = "\nPAYLOAD-TRAILER/1 ";
inline constexpr std::size_t trailer_size = trailer_magic.size() + 20 + 1 + 64 + 1;

struct Trailer {
  std::uint64_t archive_size = 0;
  crypto::Sha256Digest digest{};
};

// The trailer that `bytes` (trailer_size of them) hold; nothing when they are
// not one.
std::optional<Trailer> parse_trailer(std::string_view bytes);

// Reads up to `size` bytes at `offset` of the file that holds the archive into
// `buffer`; fewer only where the file ends.
using ReadAt = std::function<std::size_t(std::uint64_t offset, void* buffer, std::size_t size)>;

// Whether `path` is `folder` or lies under it, both relative paths in the form
// of tar::Entry::path: "Client/start" lies under "Client", "ClientX/start"
// does not; every path lies under the empty one.
bool lies_within(std::string_view path, std::string_view folder);

// The entries that an unpacking writes: those that lie within `folder`, but
// none that lie within one of `written_before`, the folders that earlier
// unpackings wrote into the same place.
struct Selection {
  std::string folder;
  std::vector<std::string> written_before;

  bool writes(std::string_view path) const;
};

// Unpacks the archive of `trailer.archive_size` bytes that starts at `offset`
// into the folder `root`, computing its digest on the way, in a single pass
// through a fixed-size buffer. Only the entries that `selection` names are
// written, and `root` holds nothing yet at their paths; the others are read
// and hashed all the same, and refused where writing them would refuse them.
// A symbolic link, written or not, that leads out of its payload folder (see
// tar::Layout) refuses the archive as well. A written hard link whose target was not written gets a copy of the
// target, read again from the file. When the digest differs from the
// trailer's, or the archive is damaged or refuses to unpack, throws Failure
// naming `shown_path` (the whole program file); `root` then holds an
// unfinished unpacking that the caller must discard. Each entry is unpacked
// whole before an interruption can end the run.
void unpack(const ReadAt& read_at, std::uint64_t offset, const Trailer& trailer, const std::string& root,
            const Selection& selection, const std::string& shown_path);

// Stages into `transaction` the items of `plan` (payload_plan::survey of the
// same archive), each at its path below `destination`: the folders made, the
// files written from the archive as it is read, one pass that also computes
// its digest, then the copies that links stand for, read again. Throws
// Failure naming `shown_path` when the digest differs from the trailer's or
// the archive is damaged, and Failure naming a file that cannot be staged;
// what was staged goes with the transaction.
void stage(const ReadAt& read_at, std::uint64_t offset, const Trailer& trailer, const payload_plan::Plan& plan,
           const std::string& destination, transaction::Transaction& transaction, const std::string& shown_path);

// The path below `destination` of an item's `relative` path, by the system's separators.
std::string target_path(const std::string& destination, const std::string& relative);

// The description of a damaged or cut program, for messages.
inline constexpr const char* damaged = "o instalador está danificado ou incompleto";

}  // namespace payload_archive
