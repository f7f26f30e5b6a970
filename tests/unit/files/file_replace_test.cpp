/*
 * Checks on every host how a whole-file replacement fails: the Failure names the path concerned,
 * and the folder is left as it was before the call. Each test works in a scratch folder of its
 * own.
 */
#include "platform/files/file_replace.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_expectations.hpp"
#include "platform/base/failure.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// A folder in the file's place is in file_replace_posix_test.cpp: under wine,
// ReplaceFileW moves the folder aside instead of failing.
TEST(WriteDurably, AFailureNamesThePathAndLeavesNoFileBehind) {
  ScratchFolder scratch;
  // The parent folder is what is missing. The empty listing afterwards shows that it was not
  // created either.
  EXPECT_THAT([&] { file_replace::write_durably(scratch / "missing/ConfigClient.json", "new"); },
              ThrowsMessage<Failure>(HasSubstr(quoted(scratch / "missing/ConfigClient.json"))));
  EXPECT_TRUE(fs::is_empty(scratch.path));
}

TEST(ReplaceWithCopy, AMissingSourceIsAFailureAndTheTargetStays) {
  ScratchFolder scratch;
  write_text(scratch / "target", "old");
  // Eq pins the whole message, so it must name the source rather than the target and end with the
  // host's own reason.
  EXPECT_THAT([&] { file_replace::replace_with_copy(scratch / "missing", scratch / "target"); },
              ThrowsMessage<Failure>(Eq("não foi possível ler o arquivo " + quoted(scratch / "missing") + ": " +
                                        host_expectations::missing_file_reason())));
  EXPECT_EQ(read_text(scratch / "target"), "old");
}

}  // namespace
