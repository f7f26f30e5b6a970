#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

// A streaming reader of tar archives in the ustar and pax forms (what
// `cmake -E tar --format=pax` writes), fed by a source of chunks, so that no
// more than a chunk and one entry's header are in memory at a time.
namespace tar {

// A moment as seconds and nanoseconds since the Unix epoch.
struct Time {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// One member of the archive, as its header describes it.
struct Entry {
  enum class Type { file, directory, symbolic_link, hard_link };

  Type type = Type::file;
  // Relative, its parts joined by "/", without "." parts or a trailing "/";
  // never empty, absolute or holding a ".." part.
  std::string path;
  // What a link points to (a hard link: another entry's path, checked like `path`).
  std::string link_target;
  // The permission bits, with set-user-ID, set-group-ID and sticky.
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  Time modified;
  Time accessed;
};

// A damaged archive, or one with an entry that must not be unpacked.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the archive's bytes come from: successive chunks, each a whole number
// of 512-byte blocks except perhaps the last; an empty chunk at the end. A chunk
// stays valid until the next call.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual std::span<const std::byte> next_chunk() = 0;
  // Moves past the next `size` bytes without giving them, where the source
  // can (true); the next chunk then starts after them.
  virtual bool skip(std::uint64_t) { return false; }
};

class Reader {
 public:
  explicit Reader(ChunkSource& source) : source_(source) {}

  // The next entry, after skipping what is left of the previous one's data;
  // nothing at the archive's end marker. Throws FormatError.
  std::optional<Entry> next_entry();

  // The next piece of the current entry's data, empty once all of it was given.
  // Valid until the next call. Throws FormatError when the archive ends early.
  std::span<const std::byte> next_data();

  // Where in the archive the headers of the entry that next_entry() gave last
  // begin: a Reader of the archive from there reads that entry again.
  std::uint64_t entry_offset() const { return entry_offset_; }

 private:
  // Moves past what is left of the current entry's data and padding, by
  // skipping them in the source where it can.
  void skip_data();
  // Moves on to the source's next chunk, once the current one is all read.
  void next_chunk();
  // The next 512-byte block; throws FormatError at the end of the source.
  const std::byte* next_block();
  // Reads `size` bytes of data and its padding into text (pax and long names).
  std::string read_text(std::uint64_t size);

  ChunkSource& source_;
  std::span<const std::byte> chunk_;
  // Where chunk_ begins in the archive, and the offset in it of the next byte.
  std::uint64_t chunk_start_ = 0;
  std::size_t position_ = 0;
  std::uint64_t entry_offset_ = 0;
  // Data of the current entry not yet given, and the padding after it.
  std::uint64_t data_left_ = 0;
  std::uint64_t padding_left_ = 0;
};

// `path` checked and tidied as Entry::path says; throws FormatError.
std::string relative_path(std::string_view path);

}  // namespace tar
