#include "platform/payload/tar_extract.hpp"

#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "scratch_folder.hpp"
#include "tar_builder.hpp"

namespace {

// Unpacks `archive` into `root` entry by entry, as the payload does.
void unpack(const std::string& archive, const std::string& root) {
  ChunksOf source(archive, 512);
  tar::Reader reader(source);
  tar::Extractor extractor(root);
  while (auto entry = reader.next_entry()) extractor.extract(*entry, reader);
  extractor.finish();
}

TEST(TarExtractor, WritesFilesDirectoriesAndLinksWithTheirModesAndTimes) {
  ScratchFolder scratch;
  TarBuilder archive;
  archive.pax({"mtime=1600000000.123456789", "atime=1500000000.5"}).directory("Concentrator", 0555);
  archive.pax({"mtime=1400000000.25"}).file("Concentrator/run", "#!/bin/sh\n", 04755);
  archive.header({.name = "Concentrator/link", .type = '2', .link_name = "run"});
  archive.header({.name = "Concentrator/hard", .type = '1', .link_name = "Concentrator/run"});
  archive.file("Client/deep/file", "implicit parents");
  archive.end();

  unpack(archive.bytes, scratch.path.string());

  // The read-only directory was written into before it took its mode.
  auto folder = status_of(scratch / "Concentrator");
  EXPECT_EQ(folder.st_mode & 07777, 0555u);
  EXPECT_TRUE(same_time(folder.st_mtim, {1600000000, 123456789}));
  EXPECT_TRUE(same_time(folder.st_atim, {1500000000, 500000000}));
  auto run = status_of(scratch / "Concentrator/run");
  EXPECT_EQ(run.st_mode & 07777, 04755u);
  EXPECT_TRUE(same_time(run.st_mtim, {1400000000, 250000000}));
  EXPECT_TRUE(same_time(run.st_atim, {1400000000, 250000000}));
  EXPECT_EQ(read_text(scratch / "Concentrator/run"), "#!/bin/sh\n");
  EXPECT_EQ(std::filesystem::read_symlink(scratch / "Concentrator/link"), "run");
  EXPECT_EQ(status_of(scratch / "Concentrator/hard").st_ino, run.st_ino);
  EXPECT_EQ(read_text(scratch / "Client/deep/file"), "implicit parents");
}

TEST(TarExtractor, RefusesEntriesThatWouldLeaveTheFolderOrStandTwice) {
  struct Case {
    const char* what;
    TarBuilder archive;
  };
  Case cases[4] = {{"through a link"}, {"through a file"}, {"a file twice"}, {"a link over a directory"}};
  cases[0].archive.header({.name = "escape", .type = '2', .link_name = "../outside"}).file("escape/planted", "x");
  cases[1].archive.file("plain", "").file("plain/inside", "x");
  cases[2].archive.file("twice", "one").file("twice", "two");
  cases[3].archive.directory("folder").header({.name = "folder", .type = '2', .link_name = "/"});

  for (auto& [what, archive] : cases) {
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch.path / "root");
    std::filesystem::create_directory(scratch.path / "outside");
    archive.end();
    EXPECT_THROW(unpack(archive.bytes, scratch / "root"), tar::FormatError) << what;
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path / "outside")) << what;
  }
}

TEST(TarExtractor, AHardLinkToAMissingEntryIsRefused) {
  ScratchFolder scratch;
  TarBuilder archive;
  archive.header({.name = "hard", .type = '1', .link_name = "missing"}).end();
  EXPECT_THROW(unpack(archive.bytes, scratch.path.string()), tar::FormatError);
}

}  // namespace
