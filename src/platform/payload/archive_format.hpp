#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.hpp"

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

// The path below `destination` of an item's `relative` path, by the system's separators.
std::string target_path(const std::string& destination, const std::string& relative);

// The description of a damaged or cut program, for messages.
inline constexpr const char* damaged = "o instalador está danificado ou incompleto";

}  // namespace payload_archive
