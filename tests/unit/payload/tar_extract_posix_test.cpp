// The tar extractor with what only POSIX keeps here: modes, times to the
// nanosecond, symbolic links.

#include "platform/payload/tar_extract.hpp"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "payload/unpack_archive.hpp"
#include "posix_file_status.hpp"
#include "scratch_folder.hpp"
#include "tar_builder.hpp"

namespace {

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

// The refusals that take links; the others are in tar_extract_test.cpp. A hard
// link to a missing entry is here too: tar_extract_windows.cpp reports it as a
// Failure instead ("não foi possível desempacotar").
TEST(TarExtractor, RefusesEntriesThroughOrOverLinks) {
  std::vector<Refused> cases(3);
  cases[0].what = "through a link";
  cases[0].archive.header({.name = "escape", .type = '2', .link_name = "../outside"}).file("escape/planted", "x");
  cases[1].what = "a link over a directory";
  cases[1].archive.directory("folder").header({.name = "folder", .type = '2', .link_name = "/"});
  cases[2].what = "a hard link to a missing entry";
  cases[2].archive.header({.name = "hard", .type = '1', .link_name = "missing"});
  expect_refused(cases);
}

}  // namespace
