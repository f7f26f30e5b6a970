/*
 * Builds archives whose second entry clashes with the file before it, and expects each to be
 * refused.
 */
#include "platform/payload/tar_extract.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "payload/unpack_archive.hpp"
#include "tar_builder.hpp"

namespace {

// The entries through or over links are in tar_extract_posix_test.cpp.
TEST(TarExtractor, RefusesEntriesThatWouldLeaveTheFolderOrStandTwice) {
  std::vector<Refused> cases(2);
  cases[0].what = "through a file";
  // "plain" is already a regular file, so it cannot hold "inside".
  cases[0].archive.file("plain", "").file("plain/inside", "x");
  cases[1].what = "a file twice";
  cases[1].archive.file("twice", "one").file("twice", "two");
  expect_refused(cases);
}

}  // namespace
