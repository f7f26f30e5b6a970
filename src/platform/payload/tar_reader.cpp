/*
 * Turns a stream of chunks into tar entries and their data. next_entry() reads header blocks,
 * gathers pax records and GNU long names in Overrides and applies them to the entry that follows;
 * next_data() then hands out that entry's bytes piece by piece. Both share position_, the place in
 * the current chunk, and data_left_ and padding_left_, what is still to be read of the entry.
 * next_entry() first passes over whatever the caller left unread.
 */
#include "platform/payload/tar_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tar {
namespace {

constexpr std::size_t block_size = 512;
// A pax header or long name larger than this is not something an archive of
// payload folders holds: it is taken for damage rather than read into memory.
constexpr std::uint64_t largest_header_text = 1 << 20;

// A size of 1000 leaves 488 bytes in the last block and needs 24 more; the outer remainder turns
// 512 into 0 for a size that fills its blocks.
std::uint64_t padding_of(std::uint64_t size) { return (block_size - size % block_size) % block_size; }

// A NUL-terminated header field as text.
std::string field_text(const std::byte* block, std::size_t offset, std::size_t width) {
  const char* start = reinterpret_cast<const char*>(block) + offset;
  // A field filled to its full width has no NUL, so the width has to bound the search.
  return std::string(start, strnlen(start, width));
}

// A numeric header field: octal digits (padded with blanks or NULs), or the
// base-256 form that writers use for values that octal cannot hold.
std::uint64_t field_number(const std::byte* block, std::size_t offset, std::size_t width) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(block) + offset;
  std::uint64_t value = 0;
  // The top bit marks base-256, and the next one is its sign. Both are masked off the first byte;
  // the rest follow with the highest first, so final bytes 1 and 0 give 256.
  if (bytes[0] & 0x80) {
    if (bytes[0] & 0x40) throw FormatError("número negativo num cabeçalho");
    for (std::size_t index = 0; index < width; ++index) {
      unsigned char byte = index == 0 ? bytes[0] & 0x3f : bytes[index];
      // Checked before the shift, which would push a used top byte out of the value.
      if (value >> 56) throw FormatError("número grande demais num cabeçalho");
      value = value << 8 | byte;
    }
    return value;
  }
  // A field of blanks or NULs alone gives 0; "0000644" gives 420.
  std::size_t index = 0;
  while (index < width && bytes[index] == ' ') ++index;
  for (; index < width && bytes[index] != '\0' && bytes[index] != ' '; ++index) {
    if (bytes[index] < '0' || bytes[index] > '7') throw FormatError("número inválido num cabeçalho");
    // One octal digit shifts by three, so the top three bits must still be free.
    if (value >> 61) throw FormatError("número grande demais num cabeçalho");
    value = value << 3 | static_cast<std::uint64_t>(bytes[index] - '0');
  }
  return value;
}

bool is_zero_block(const std::byte* block) {
  return std::all_of(block, block + block_size, [](std::byte byte) { return byte == std::byte{0}; });
}

bool checksum_matches(const std::byte* block) {
  std::uint64_t sum = 0;
  // The checksum field, bytes 148 to 155, counts as eight blanks, since the sum is defined over
  // the header without its own value.
  for (std::size_t index = 0; index < block_size; ++index)
    sum += index >= 148 && index < 156 ? ' ' : static_cast<unsigned char>(block[index]);
  return sum == field_number(block, 148, 8);
}

std::uint64_t decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars() stops quietly at the first character that is no digit, so `end` must be compared
  // too; a value too large comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    throw FormatError("número inválido num cabeçalho pax");
  return value;
}

// A pax time: decimal seconds, perhaps negative, with an optional fraction.
Time pax_time(std::string_view text) {
  // The sign is kept apart from the number, or "-0.5" would lose it with its whole part of 0.
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  std::string_view whole = text.substr(0, text.find('.'));
  std::string_view fraction = whole.size() < text.size() ? text.substr(whole.size() + 1) : std::string_view();
  std::uint64_t seconds = decimal(whole);
  std::uint32_t nanoseconds = 0;
  // Always takes nine digits, filling up with zeros, so ".5" gives 500000000; digits after the
  // ninth are dropped.
  for (std::size_t index = 0; index < 9; ++index) {
    char digit = index < fraction.size() ? fraction[index] : '0';
    if (digit < '0' || digit > '9') throw FormatError("hora inválida num cabeçalho pax");
    nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(digit - '0');
  }
  // Keeps the negation and the extra second below within the signed range.
  if (seconds > static_cast<std::uint64_t>(INT64_MAX) - 1) throw FormatError("hora inválida num cabeçalho pax");
  Time time{static_cast<std::int64_t>(seconds), nanoseconds};
  if (negative) {
    time.seconds = -time.seconds;
    // Nanoseconds count forward from the second before: "-1.25" becomes -2 seconds and 750000000
    // nanoseconds.
    if (time.nanoseconds != 0) {
      time.seconds -= 1;
      time.nanoseconds = 1000000000 - time.nanoseconds;
    }
  }
  return time;
}

// What pax headers and GNU long names say about the entry that follows them.
struct Overrides {
  // A value that is absent leaves the header's own field in force.
  std::optional<std::string> path, link_target;
  std::optional<std::uint64_t> size;
  std::optional<Time> modified, accessed;
};

// Records of the form "LENGTH KEY=VALUE\n".
void read_pax_records(std::string_view text, Overrides& overrides) {
  while (!text.empty()) {
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) throw FormatError("cabeçalho pax inválido");
    // The length covers the whole record with its own digits, the blank and the newline: "12
    // path=a/b\n" is 12 bytes long.
    std::uint64_t length = decimal(text.substr(0, blank));
    // A length above blank + 1 also keeps length - blank - 2 below from wrapping around.
    if (length <= blank + 1 || length > text.size() || text[length - 1] != '\n')
      throw FormatError("cabeçalho pax inválido");
    std::string_view record = text.substr(blank + 1, length - blank - 2);
    text.remove_prefix(length);
    std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) throw FormatError("cabeçalho pax inválido");
    std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
    // Other keys are passed over, and a key that comes again replaces the earlier value.
    if (key == "path")
      overrides.path = std::string(value);
    else if (key == "linkpath")
      overrides.link_target = std::string(value);
    else if (key == "size")
      overrides.size = decimal(value);
    else if (key == "mtime")
      overrides.modified = pax_time(value);
    else if (key == "atime")
      overrides.accessed = pax_time(value);
  }
}

}  // namespace

// Gives each path one spelling, so "./a//b/" becomes "a/b" and "./" becomes empty, which the
// caller must handle.
std::string relative_path(std::string_view path) {
  if (path.starts_with('/')) throw FormatError("entrada com caminho absoluto: '" + std::string(path) + "'");
  std::string tidy;
  while (!path.empty()) {
    std::string_view part = path.substr(0, path.find('/'));
    // Takes the slash along with the part; the minimum covers a last part without one.
    path.remove_prefix(std::min(path.size(), part.size() + 1));
    if (part.empty() || part == ".") continue;
    if (part == "..") throw FormatError("entrada com '..' no caminho");
    if (!tidy.empty()) tidy += '/';
    tidy += part;
  }
  return tidy;
}

void Reader::next_chunk() {
  // Counts the old chunk before it is replaced, so that chunk_start_ stays the archive offset of
  // chunk_'s first byte.
  chunk_start_ += chunk_.size();
  chunk_ = source_.next_chunk();
  position_ = 0;
}

const std::byte* Reader::next_block() {
  if (position_ == chunk_.size()) next_chunk();
  // Also catches the end of the source, where the new chunk is empty. A header is never put
  // together from two chunks.
  if (chunk_.size() - position_ < block_size) throw FormatError("o conteúdo termina antes do fim");
  const std::byte* block = chunk_.data() + position_;
  position_ += block_size;
  return block;
}

std::span<const std::byte> Reader::next_data() {
  if (data_left_ == 0) return {};
  if (position_ == chunk_.size()) {
    next_chunk();
    if (chunk_.empty()) throw FormatError("o conteúdo termina antes do fim");
  }
  std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, chunk_.size() - position_));
  // A view into the chunk, not a copy; it is to be used before the next call, which may replace
  // the chunk.
  std::span<const std::byte> piece = chunk_.subspan(position_, size);
  position_ += size;
  data_left_ -= size;
  if (data_left_ == 0) {
    // The padding after the data fills up its last block, which a chunk never splits.
    if (chunk_.size() - position_ < padding_left_) throw FormatError("o conteúdo termina antes do fim");
    position_ += static_cast<std::size_t>(padding_left_);
    padding_left_ = 0;
  }
  return piece;
}

std::string Reader::read_text(std::uint64_t size) {
  // Checked before anything is read, so a damaged size cannot make the text grow without bound.
  if (size > largest_header_text) throw FormatError("cabeçalho grande demais");
  std::string text;
  data_left_ = size;
  padding_left_ = padding_of(size);
  for (auto piece = next_data(); !piece.empty(); piece = next_data())
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  return text;
}

void Reader::skip_data() {
  const std::uint64_t in_chunk = chunk_.size() - position_;
  const std::uint64_t left = data_left_ + padding_left_;
  // Only what lies beyond the current chunk is worth a jump. When the source cannot skip, the loop
  // below reads through the data instead.
  if (left > in_chunk && source_.skip(left - in_chunk)) {
    // With a chunk of 1024 bytes at offset 0, position 512 and 2048 bytes left, 1536 are skipped
    // and the next chunk starts at 2560, which is 512 + 2048.
    chunk_start_ += chunk_.size() + (left - in_chunk);
    chunk_ = {};
    position_ = 0;
    data_left_ = padding_left_ = 0;
    return;
  }
  while (!next_data().empty()) {
  }
}

std::optional<Entry> Reader::next_entry() {
  skip_data();
  // Taken before any pax or long-name header, so that reading again from this offset finds them
  // along with the entry.
  entry_offset_ = chunk_start_ + position_;
  Overrides overrides;
  for (;;) {
    const std::byte* block = next_block();
    // The first zero block ends the archive; a second one is not waited for.
    if (is_zero_block(block)) return std::nullopt;
    if (!checksum_matches(block)) throw FormatError("cabeçalho com soma de verificação errada");

    const char type = static_cast<char>(block[156]);
    std::uint64_t size = field_number(block, 124, 12);
    if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
      // Read even for a global header, whose text is not used, because this moves the position on
      // to the next header.
      std::string text = read_text(size);
      if (type == 'x') read_pax_records(text, overrides);
      // GNU long names end with a NUL; a global pax header says nothing we use.
      if (type == 'L') overrides.path = text.substr(0, text.find('\0'));
      if (type == 'K') overrides.link_target = text.substr(0, text.find('\0'));
      // The overrides stay in place for the header that comes next.
      continue;
    }

    Entry entry;
    switch (type) {
      // NUL is the older mark for a plain file, and '7' a contiguous file, which is read as a
      // plain one.
      case '0': case '\0': case '7': entry.type = Entry::Type::file; break;
      case '5': entry.type = Entry::Type::directory; break;
      case '2': entry.type = Entry::Type::symbolic_link; break;
      case '1': entry.type = Entry::Type::hard_link; break;
      default: throw FormatError(std::string("tipo de entrada não suportado: '") + type + "'");
    }
    std::string prefix = field_text(block, 345, 155);
    // An override replaces the prefix and the name together; the two fields exist because the name
    // alone holds only 100 bytes.
    std::string name = overrides.path.value_or((prefix.empty() ? "" : prefix + "/") + field_text(block, 0, 100));
    entry.path = relative_path(name);
    entry.link_target = overrides.link_target.value_or(field_text(block, 157, 100));
    // A hard link names another entry, so its target gets the same spelling as entry paths. A
    // symbolic link's target is kept as written, ".." included.
    if (entry.type == Entry::Type::hard_link) entry.link_target = relative_path(entry.link_target);
    // Keeps the permission, set-id and sticky bits and drops any file type bits.
    entry.mode = static_cast<std::uint32_t>(field_number(block, 100, 8) & 07777);
    entry.size = overrides.size.value_or(size);
    Time header_time{static_cast<std::int64_t>(field_number(block, 136, 12)), 0};
    entry.modified = overrides.modified.value_or(header_time);
    entry.accessed = overrides.accessed.value_or(entry.modified);

    // Set for every type, because skip_data() and next_data() work from these two counts alone.
    data_left_ = entry.size;
    padding_left_ = padding_of(entry.size);
    // Data stored with anything but a file is passed over at once, so next_data() gives the caller
    // nothing for it.
    if (entry.type != Entry::Type::file) {
      skip_data();
      entry.size = 0;
    }
    // "./" stands for the folder that the archive is unpacked into.
    if (entry.path.empty()) {
      if (entry.type == Entry::Type::directory) {
        // Otherwise a path or time meant for "./" would be applied to the next entry.
        overrides = Overrides{};
        continue;
      }
      throw FormatError("entrada sem nome");
    }
    // Tested after tidying, so a target of "./" counts as empty too.
    if (entry.type == Entry::Type::hard_link && entry.link_target.empty()) throw FormatError("ligação sem destino");
    return entry;
  }
}

}  // namespace tar
