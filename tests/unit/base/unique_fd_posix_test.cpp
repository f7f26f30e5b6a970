/*
 * Checks on real descriptors that UniqueFd closes what it owns.
 */
#include "platform/base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(UniqueFd, ClosesItsDescriptor) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd owner(fd);
    EXPECT_TRUE(owner);
  }
  // F_GETFD fails with -1 on a descriptor that is closed.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  UniqueFd closed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // False means that no error occurred.
  EXPECT_FALSE(closed.close());
  EXPECT_FALSE(UniqueFd());
}

}  // namespace
