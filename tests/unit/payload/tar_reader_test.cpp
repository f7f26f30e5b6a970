/*
 * Builds archives in memory with TarBuilder, reads them back through tar::Reader and compares
 * paths, types, sizes, times and data with what went in. Most tests collect everything with
 * read_all_entries, whose second argument sets the chunk size. Two drive the reader by hand,
 * next_entry and then next_data, because they leave data unread and check that the next entry is
 * still found. Malformed archives and paths that lead outside must end in tar::FormatError.
 */
#include "platform/payload/tar_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payload/read_entries.hpp"
#include "tar_builder.hpp"

namespace {

using tar::Entry;

TEST(TarReader, ReadsEachKindOfEntryWithItsData) {
  std::string big(1500, 'x');
  // A repeating alphabet rather than one letter, so that a lost, repeated or swapped piece changes
  // the content. The 1500 bytes fill two blocks and 476 bytes of a third, so the 36 bytes of
  // padding must not show up as data.
  for (std::size_t index = 0; index < big.size(); ++index) big[index] = static_cast<char>('a' + index % 26);
  TarBuilder archive;
  archive.directory("Concentrator/", 0751)
      .file("Concentrator/small", "hello\n", 0755)
      .file("Concentrator/big", big)
      .header({.name = "Concentrator/link", .type = '2', .mode = 0777, .link_name = "small"})
      .header({.name = "Concentrator/hard", .type = '1', .link_name = "Concentrator/small"})
      .file("Concentrator/empty", "")
      .end();

  // Whole, and in single blocks, so that data crosses chunks.
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{512}, std::size_t{1024}}) {
    auto entries = read_all_entries(archive.bytes, chunk);
    ASSERT_EQ(entries.size(), 6u) << chunk;
    EXPECT_EQ(entries[0].first.path, "Concentrator");
    EXPECT_EQ(entries[0].first.type, Entry::Type::directory);
    EXPECT_EQ(entries[0].first.mode, 0751u);
    EXPECT_EQ(entries[1].first.path, "Concentrator/small");
    EXPECT_EQ(entries[1].first.mode, 0755u);
    EXPECT_EQ(entries[1].first.modified.seconds, 1600000000);
    // With no access time in the archive, the modification time stands in for it.
    EXPECT_EQ(entries[1].first.accessed.seconds, 1600000000);
    EXPECT_EQ(entries[1].second, "hello\n");
    EXPECT_EQ(entries[2].second, big);
    EXPECT_EQ(entries[3].first.type, Entry::Type::symbolic_link);
    EXPECT_EQ(entries[3].first.link_target, "small");
    EXPECT_EQ(entries[4].first.type, Entry::Type::hard_link);
    EXPECT_EQ(entries[4].first.link_target, "Concentrator/small");
    EXPECT_EQ(entries[5].second, "");
  }
}

TEST(TarReader, SkipsDataThatWasNotRead) {
  TarBuilder archive;
  // The 3000 bytes take six blocks (3072 bytes with padding). After one piece is read, next_entry
  // must pass over the rest of the data and the padding to find the header of "b".
  archive.file("a", std::string(3000, 'a')).file("b", "bee").end();
  ChunksOf source(archive.bytes, 512);
  tar::Reader reader(source);
  EXPECT_EQ(reader.next_entry()->path, "a");
  reader.next_data();  // only the first piece
  auto second = reader.next_entry();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, "b");
  auto piece = reader.next_data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece.data()), piece.size()), "bee");
  EXPECT_FALSE(reader.next_entry());
}

TEST(TarReader, PaxHeadersGiveLongNamesExactTimesAndSizes) {
  const std::string long_name = "Concentrator/" + std::string(150, 'n') + "/file";
  TarBuilder archive;
  // The path record replaces the header's "ignored". The ctime and uid records are there to show
  // that records the test has no expectation for don't disturb the read.
  archive.pax({"path=" + long_name, "mtime=1577934245.123456789", "atime=1577934246.5", "ctime=1.0", "uid=7"})
      .file("ignored", "data")
      .pax({"linkpath=" + std::string(120, 't')})
      .header({.name = "link", .type = '2'})
      .pax({"mtime=-1.25"})
      .file("old", "")
      .end();
  auto entries = read_all_entries(archive.bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first.path, long_name);
  EXPECT_EQ(entries[0].first.modified.seconds, 1577934245);
  EXPECT_EQ(entries[0].first.modified.nanoseconds, 123456789u);
  EXPECT_EQ(entries[0].first.accessed.seconds, 1577934246);
  EXPECT_EQ(entries[0].first.accessed.nanoseconds, 500000000u);
  EXPECT_EQ(entries[0].second, "data");
  EXPECT_EQ(entries[1].first.link_target, std::string(120, 't'));
  // A pax header applies to the one entry after it.
  EXPECT_EQ(entries[1].first.path, "link");
  // The nanoseconds are unsigned and count forward from the second, so -1.25 is rounded down: -2
  // seconds plus 750000000 nanoseconds.
  EXPECT_EQ(entries[2].first.modified.seconds, -2);
  EXPECT_EQ(entries[2].first.modified.nanoseconds, 750000000u);
}

// An archive whose one large entry's data is a hole: the headers before it,
// then `hole` bytes that read as zeros, then the rest. Skipping is moving on,
// so that an entry of gigabytes costs nothing.
class WithHole : public tar::ChunkSource {
 public:
  WithHole(std::string head, std::uint64_t hole, std::string tail)
      : head_(std::move(head)), hole_(hole), tail_(std::move(tail)) {}

  // Picks the part that position_ falls in and returns what is left of it, at most 64 KiB at a
  // time within the hole. A chunk never spans two parts. Once position_ is past the tail, piece
  // stays empty and so does the returned span.
  std::span<const std::byte> next_chunk() override {
    // Shared by all calls, so the hole needs no memory of its own size and the returned span stays
    // valid after the call.
    static const std::string zeros(64 << 10, '\0');
    std::string_view piece;
    if (position_ < head_.size())
      piece = std::string_view(head_).substr(static_cast<std::size_t>(position_));
    else if (position_ < head_.size() + hole_)
      piece = std::string_view(zeros).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                     zeros.size(), head_.size() + hole_ - position_)));
    else if (position_ < head_.size() + hole_ + tail_.size())
      piece = std::string_view(tail_).substr(static_cast<std::size_t>(position_ - head_.size() - hole_));
    position_ += piece.size();
    // Counted only here and not in skip(), so given() tells bytes handed over from bytes passed
    // by.
    given_ += piece.size();
    return {reinterpret_cast<const std::byte*>(piece.data()), piece.size()};
  }

  // Takes any size without checking it against the end; a position past the end makes next_chunk()
  // return an empty span.
  bool skip(std::uint64_t size) override {
    position_ += size;
    return true;
  }

  // How many bytes the reader was given, all chunks together.
  std::uint64_t given() const { return given_; }

 private:
  std::string head_;
  std::uint64_t hole_;
  std::string tail_;
  // position_ is an offset into head, hole and tail laid end to end; it is 64-bit because the hole
  // can exceed 4 GiB.
  std::uint64_t position_ = 0, given_ = 0;
};

TEST(TarReader, SizesPastFourGibibytesAreReadWhole) {
  constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;
  // header_size goes into the header and size is what the reader must report. They differ only in
  // the pax case, where the header says 0 and the record has to win. Eleven octal digits end at
  // 8^11 - 1, which is 8 GiB - 1.
  const struct {
    const char* what;
    std::vector<std::string> pax;
    std::uint64_t header_size;
    std::uint64_t size;
  } cases[] = {
      {"in octal, past 4 GiB", {}, 4 * gibibyte + 7, 4 * gibibyte + 7},
      {"in octal, the most that 11 digits hold", {}, 8 * gibibyte - 1, 8 * gibibyte - 1},
      {"in base 256", {}, 20 * gibibyte + 3, 20 * gibibyte + 3},
      {"in a pax header", {"size=" + std::to_string(1024 * gibibyte + 1)}, 0, 1024 * gibibyte + 1},
  };
  for (const auto& [what, pax, header_size, size] : cases) {
    SCOPED_TRACE(what);
    TarBuilder head;
    if (!pax.empty()) head.pax(pax);
    head.header({.name = "Concentrator/big", .size = header_size});
    // Data is padded to whole blocks: 4 GiB + 7 leaves 7 bytes in the last block, so 505 are
    // added. The outer remainder keeps a size that is already a multiple of 512 from gaining a
    // whole block.
    const std::uint64_t hole = size + (512 - size % 512) % 512;
    TarBuilder tail;
    tail.file("Concentrator/after", "after").end();
    WithHole source(head.bytes, hole, tail.bytes);
    tar::Reader reader(source);

    auto big = reader.next_entry();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->path, "Concentrator/big");
    EXPECT_EQ(big->size, size);
    // Some of its data, then the rest skipped.
    EXPECT_EQ(reader.next_data().size(), 64u << 10);
    auto after = reader.next_entry();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->path, "Concentrator/after");
    // The offset is that of the entry's own header, which starts right after the padded data of
    // the big one.
    EXPECT_EQ(reader.entry_offset(), head.bytes.size() + hole);
    auto piece = reader.next_data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece.data()), piece.size()), "after");
    EXPECT_FALSE(reader.next_entry());
    // Less than 1 MiB was handed over for entries of 4 GiB and more, so the reader must have used
    // skip() instead of reading through the data.
    EXPECT_LT(source.given(), std::uint64_t{1} << 20);
  }
}

TEST(TarReader, TimesPast2038AreReadWhole) {
  // The header's time is 0 where a pax record gives the real one, so a reader that ignored the
  // record would report 0. Eleven octal digits reach 8589934591, which is why 9999999999 comes in
  // a record.
  const struct {
    const char* what;
    std::vector<std::string> pax;
    long long header_time;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
  } cases[] = {
      {"just past 2^31 seconds", {}, 2147483648, 2147483648, 0},
      {"the year 2100", {}, 4102444800, 4102444800, 0},
      {"past 2^32 seconds", {}, 4294967297, 4294967297, 0},
      {"the year 2100 in a pax header", {"mtime=4102444800.5"}, 0, 4102444800, 500000000},
      {"past what 11 octal digits hold", {"mtime=9999999999.123456789"}, 0, 9999999999, 123456789},
  };
  for (const auto& [what, pax, header_time, seconds, nanoseconds] : cases) {
    SCOPED_TRACE(what);
    TarBuilder archive;
    if (!pax.empty()) archive.pax(pax);
    archive.header({.name = "Concentrator/file", .mtime = header_time}).end();
    auto entries = read_all_entries(archive.bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first.modified.seconds, seconds);
    EXPECT_EQ(entries[0].first.modified.nanoseconds, nanoseconds);
    EXPECT_EQ(entries[0].first.accessed.seconds, seconds);
  }
}

// An archive and the paths that its entries are read with.
struct ReadPaths {
  const char* name;
  std::function<TarBuilder()> archive;
  std::vector<std::string> paths;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// object's raw bytes.
void PrintTo(const ReadPaths& read, std::ostream* out) { *out << read.name; }

// Must stay above read_paths, which copies it during initialization; within one file such objects
// are initialized in order of definition. Its 207 characters don't fit the 100-byte name field of
// a header.
const std::string gnu_name = "Client/" + std::string(200, 'g');

const ReadPaths read_paths[] = {
    {"UstarPrefixAndGnuLongNamesMakeThePath",
     [] {
       TarBuilder archive;
       archive.header({.name = "file", .size = 0, .prefix = "Client/deep"});
       // An entry of type 'L' carries the next entry's name as its data, so "short" is replaced
       // and the 'L' entry itself is not reported. The size counts the closing NUL: 208 bytes.
       archive.header({.name = "././@LongLink", .type = 'L', .size = gnu_name.size() + 1}).data(gnu_name + '\0');
       archive.file("short", "").end();
       return archive;
     },
     {"Client/deep/file", gnu_name}},
    {"PathsAreTidiedAndTheRootEntrySkipped",
     [] {
       TarBuilder archive;
       // "./" tidies to nothing and yields no entry, while "./a//b/./" loses its dots and doubled
       // slash and becomes "a/b".
       archive.directory("./").directory("./a//b/./").file("./a/b/c", "").end();
       return archive;
     },
     {"a/b", "a/b/c"}},
};

class TarReaderPaths : public ::testing::TestWithParam<ReadPaths> {};

TEST_P(TarReaderPaths, AreWholeAndTidy) {
  std::vector<std::string> paths;
  for (const auto& [entry, content] : read_all_entries(GetParam().archive().bytes)) paths.push_back(entry.path);
  EXPECT_EQ(paths, GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(TarReader, TarReaderPaths, ::testing::ValuesIn(read_paths),
                         [](const auto& read) { return std::string(read.param.name); });

TEST(TarReader, RefusesEntriesThatWouldLandOutside) {
  // Covers absolute paths, ".." at the start, in the middle and at the end, and hard links whose
  // own name is harmless but whose target is not.
  const TarBuilder::Header cases[] = {
      {.name = "/etc/passwd"},
      {.name = "../outside"},
      {.name = "Concentrator/../../outside"},
      {.name = "Concentrator/.."},
      {.name = "hard", .type = '1', .link_name = "../outside"},
      {.name = "hard", .type = '1', .link_name = "/etc/shadow"},
  };
  for (const auto& header : cases) {
    TarBuilder archive;
    archive.header(header).end();
    EXPECT_THROW(read_all_entries(archive.bytes), tar::FormatError) << header.name << " " << header.link_name;
  }
}

TEST(TarReader, DamageIsAFormatError) {
  TarBuilder good;
  good.file("Concentrator/file", std::string(2000, 'z')).end();

  std::string flipped_header = good.bytes;
  // Turns the "o" at index 10 of the name into "n". The name is still plausible, so only the
  // header's checksum gives the change away.
  flipped_header[10] ^= 1;
  // The header and the first 512 of 2000 data bytes.
  std::string cut_in_data = good.bytes.substr(0, 1024);
  std::string cut_in_header = good.bytes.substr(0, 300);
  // The header and all four data blocks, 2000 bytes padded to 2048. The entry is complete, but the
  // zero blocks that close an archive are gone.
  std::string no_end_marker = good.bytes.substr(0, 512 + 2048);
  TarBuilder device;
  device.header({.name = "device", .type = '3'}).end();
  TarBuilder bad_pax;
  // The record claims a length of 99 while the pax data holds only 9 bytes.
  bad_pax.header({.name = "PaxHeader", .type = 'x', .size = 9}).data("99 path=x").file("f", "").end();

  for (const std::string* archive :
       {&flipped_header, &cut_in_data, &cut_in_header, &no_end_marker, &device.bytes, &bad_pax.bytes})
    EXPECT_THROW(read_all_entries(*archive, 512), tar::FormatError);
}

}  // namespace
