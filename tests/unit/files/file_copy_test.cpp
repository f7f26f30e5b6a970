#include "platform/files/file_copy.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/failure.hpp"
#include "scratch_folder.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(MergeTree, ASourceThatCannotBeReadIsAFailure) {
  ScratchFolder scratch;
  write_text(scratch / "file", "");
  for (const char* source : {"missing", "file"}) {
    SCOPED_TRACE(source);
    EXPECT_THAT([&] { file_copy::merge_tree(scratch / source, scratch / "target"); },
                ThrowsMessage<Failure>(HasSubstr(quoted(scratch / source))));
  }
}

}  // namespace
