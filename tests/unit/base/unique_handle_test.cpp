/*
 * Checks the ownership rules of UniqueHandle with plain integers as handles. CountedTraits::close
 * appends the handle to a static list instead of freeing anything, so a test reads there what was
 * released, how often and in what order. The fixture resets this shared state before each test.
 */
#include "platform/base/unique_handle.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Handles that are numbers, 0 for none; a record of those released, and one
// whose release fails.
struct CountedTraits {
  using Handle = int;
  static inline std::vector<int> released;
  // No test owns a handle of -1, so by default every close succeeds.
  static inline int failing = -1;

  static int invalid() { return 0; }
  static bool valid(int handle) { return handle != 0; }
  static std::error_code close(int handle) {
    released.push_back(handle);
    // The failing handle is already recorded here, so a failed close still counts as its release.
    return handle == failing ? std::make_error_code(std::errc::io_error) : std::error_code();
  }
};

using Counted = UniqueHandle<CountedTraits>;

class UniqueHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CountedTraits::released.clear();
    CountedTraits::failing = -1;
  }
  const std::vector<int>& released() const { return CountedTraits::released; }
};

TEST_F(UniqueHandleTest, ReleasesWhatItOwnsOnceWhenItGoes) {
  {
    Counted empty;
    EXPECT_FALSE(empty);
    Counted owner(5);
    EXPECT_TRUE(owner);
    EXPECT_EQ(owner.get(), 5);
  }
  EXPECT_EQ(released(), std::vector<int>{5});
}

TEST_F(UniqueHandleTest, AMoveHandsTheHandleOverAndAnAssignmentReleasesTheEarlierOne) {
  {
    Counted first(1), second(2);
    Counted moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), 1);
    second = std::move(moved);
    EXPECT_EQ(released(), std::vector<int>{2});
    EXPECT_EQ(second.get(), 1);
    EXPECT_FALSE(moved);
  }
  // second goes out of scope holding 1; first and moved are empty by then and add nothing.
  EXPECT_EQ(released(), (std::vector<int>{2, 1}));
}

TEST_F(UniqueHandleTest, ReleaseGivesTheHandleUpUnreleased) {
  {
    Counted owner(3);
    EXPECT_EQ(owner.release(), 3);
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(released().empty());
}

TEST_F(UniqueHandleTest, ResetAndCloseReleaseAtOnceAndCloseReportsAFailure) {
  CountedTraits::failing = 4;
  Counted reset_one(3), closed_one(4), fine_one(6), empty;
  reset_one.reset();
  EXPECT_FALSE(reset_one);
  EXPECT_EQ(closed_one.close(), std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(closed_one);
  EXPECT_FALSE(fine_one.close());
  EXPECT_FALSE(empty.close());
  empty.reset();
  // The owners are still in scope: 3 comes from reset(), 4 and 6 from close(), and the empty one
  // adds nothing.
  EXPECT_EQ(released(), (std::vector<int>{3, 4, 6}));
}

}  // namespace
