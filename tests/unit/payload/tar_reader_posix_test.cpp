// The tar reader on an archive that the build's own cmake writes, from a
// folder with POSIX modes and times.

#include "platform/payload/tar_reader.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "payload/read_entries.hpp"
#include "platform/process/process.hpp"

namespace {

using tar::Entry;

TEST(TarReader, ReadsWhatCmakeWritesInThePaxForm) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / "tar-reader-cmake";
  fs::remove_all(folder);
  fs::create_directories(folder / "Concentrator" / "sub");
  std::ofstream(folder / "Concentrator" / "sub" / "file") << "content";
  fs::create_symlink("sub/file", folder / "Concentrator" / "link");
  ::chmod((folder / "Concentrator" / "sub").c_str(), 0750);
  // utimensat takes the access time first and the modification time second. The two differ in both
  // seconds and nanoseconds, so a reader that swaps them or drops the fraction fails the checks
  // below.
  const timespec times[2] = {{1500000000, 111111111}, {1600000000, 222222222}};
  ::utimensat(AT_FDCWD, (folder / "Concentrator" / "sub" / "file").c_str(), times, 0);

  const fs::path archive_path = folder / "payload.tar";
  // The shell changes into the folder so that the entries are named from "Concentrator" on, not by
  // absolute paths. The second "sh" fills $0, which leaves the folder as $1 and the archive as $2.
  ASSERT_EQ(process::run("sh", {"-c", "cd \"$1\" && cmake -E tar cf \"$2\" --format=pax -- Concentrator", "sh",
                                folder.string(), archive_path.string()}),
            0);
  std::ifstream archive_file(archive_path, std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(archive_file)), {});

  // Keyed by path, so the checks don't depend on the order in which cmake walks the folder.
  std::map<std::string, std::pair<Entry, std::string>> by_path;
  for (auto& [entry, content] : read_all_entries(archive, 512)) by_path[entry.path] = {entry, content};
  // Four entries: "Concentrator", its "sub", the file in it and the link.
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
