#include "platform/payload/tar_reader.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/process/process.hpp"
#include "tar_builder.hpp"

namespace {

using tar::Entry;

// Every entry of `archive`, with the data of each file.
std::vector<std::pair<Entry, std::string>> read_all_entries(const std::string& archive, std::size_t chunk = 1 << 20) {
  ChunksOf source(archive, chunk);
  tar::Reader reader(source);
  std::vector<std::pair<Entry, std::string>> entries;
  while (auto entry = reader.next_entry()) {
    std::string content;
    for (auto piece = reader.next_data(); !piece.empty(); piece = reader.next_data())
      content.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    entries.emplace_back(*entry, content);
  }
  return entries;
}

TEST(TarReader, ReadsEachKindOfEntryWithItsData) {
  std::string big(1500, 'x');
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
  EXPECT_EQ(entries[2].first.modified.seconds, -2);
  EXPECT_EQ(entries[2].first.modified.nanoseconds, 750000000u);
}

TEST(TarReader, UstarPrefixAndGnuLongNamesMakeThePath) {
  TarBuilder archive;
  archive.header({.name = "file", .size = 0, .prefix = "Client/deep"});
  const std::string gnu_name = "Client/" + std::string(200, 'g');
  archive.header({.name = "././@LongLink", .type = 'L', .size = gnu_name.size() + 1}).data(gnu_name + '\0');
  archive.file("short", "").end();
  auto entries = read_all_entries(archive.bytes);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first.path, "Client/deep/file");
  EXPECT_EQ(entries[1].first.path, gnu_name);
}

TEST(TarReader, PathsAreTidiedAndTheRootEntrySkipped) {
  TarBuilder archive;
  archive.directory("./").directory("./a//b/./").file("./a/b/c", "").end();
  auto entries = read_all_entries(archive.bytes);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first.path, "a/b");
  EXPECT_EQ(entries[1].first.path, "a/b/c");
}

TEST(TarReader, RefusesEntriesThatWouldLandOutside) {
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
  flipped_header[10] ^= 1;
  std::string cut_in_data = good.bytes.substr(0, 1024);
  std::string cut_in_header = good.bytes.substr(0, 300);
  std::string no_end_marker = good.bytes.substr(0, 512 + 2048);
  TarBuilder device;
  device.header({.name = "device", .type = '3'}).end();
  TarBuilder bad_pax;
  bad_pax.header({.name = "PaxHeader", .type = 'x', .size = 9}).data("99 path=x").file("f", "").end();

  for (const std::string* archive :
       {&flipped_header, &cut_in_data, &cut_in_header, &no_end_marker, &device.bytes, &bad_pax.bytes})
    EXPECT_THROW(read_all_entries(*archive, 512), tar::FormatError);
}

TEST(TarReader, ReadsWhatCmakeWritesInThePaxForm) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / "tar-reader-cmake";
  fs::remove_all(folder);
  fs::create_directories(folder / "Concentrator" / "sub");
  std::ofstream(folder / "Concentrator" / "sub" / "file") << "content";
  fs::create_symlink("sub/file", folder / "Concentrator" / "link");
  ::chmod((folder / "Concentrator" / "sub").c_str(), 0750);
  const timespec times[2] = {{1500000000, 111111111}, {1600000000, 222222222}};
  ::utimensat(AT_FDCWD, (folder / "Concentrator" / "sub" / "file").c_str(), times, 0);

  const fs::path archive_path = folder / "payload.tar";
  ASSERT_EQ(process::run("sh", {"-c", "cd \"$1\" && cmake -E tar cf \"$2\" --format=pax -- Concentrator", "sh",
                                folder.string(), archive_path.string()}),
            0);
  std::ifstream archive_file(archive_path, std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(archive_file)), {});

  std::map<std::string, std::pair<Entry, std::string>> by_path;
  for (auto& [entry, content] : read_all_entries(archive, 512)) by_path[entry.path] = {entry, content};
  ASSERT_EQ(by_path.size(), 4u);
  EXPECT_EQ(by_path["Concentrator/sub"].first.mode, 0750u);
  const auto& [file, content] = by_path["Concentrator/sub/file"];
  EXPECT_EQ(content, "content");
  EXPECT_EQ(file.modified.seconds, 1600000000);
  EXPECT_EQ(file.modified.nanoseconds, 222222222u);
  EXPECT_EQ(file.accessed.seconds, 1500000000);
  EXPECT_EQ(file.accessed.nanoseconds, 111111111u);
  EXPECT_EQ(by_path["Concentrator/link"].first.link_target, "sub/file");
  fs::remove_all(folder);
}

}  // namespace
