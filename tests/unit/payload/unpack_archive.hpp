#pragma once

// Unpacking test archives as the payload does, and the check that an archive
// is refused, for the tests of the tar extractor.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/payload/tar_extract.hpp"
#include "scratch_folder.hpp"
#include "tar_builder.hpp"

// Unpacks `archive` into `root` entry by entry, as the payload does.
inline void unpack(const std::string& archive, const std::string& root) {
  ChunksOf source(archive, 512);
  tar::Reader reader(source);
  tar::Extractor extractor(root);
  while (auto entry = reader.next_entry()) extractor.extract(*entry, reader);
  extractor.finish();
}

// An archive that the extractor must refuse, by what is wrong with it.
struct Refused {
  const char* what;
  TarBuilder archive;
};

// Unpacks each archive into a folder beside an "outside" one: each is refused
// and nothing reaches the outside.
inline void expect_refused(std::vector<Refused>& cases) {
  for (auto& [what, archive] : cases) {
    SCOPED_TRACE(what);
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch.path / "root");
    std::filesystem::create_directory(scratch.path / "outside");
    archive.end();
    EXPECT_THROW(unpack(archive.bytes, scratch / "root"), tar::FormatError);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path / "outside"));
  }
}
