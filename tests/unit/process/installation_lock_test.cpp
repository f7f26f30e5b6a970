// The installation lock as both systems keep it: one holder at a time.

#include "platform/process/installation_lock.hpp"

#include <future>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "host_expectations.hpp"
#include "scratch_folder.hpp"

namespace {

// Whether another thread can take the lock at `place` now; it releases it
// again at once. (On Windows the thread that owns a mutex may take it again,
// so the question goes to another thread.)
bool another_thread_takes(const std::string& place) {
  return std::async(std::launch::async, [&] { return InstallationLock::try_acquire_at(place).has_value(); }).get();
}

TEST(InstallationLock, HasOneHolderAtATimeUntilItIsReleased) {
  ScratchFolder scratch;
  const std::string place = host_expectations::lock_place(scratch.path.string());
  std::optional<InstallationLock> held = InstallationLock::try_acquire_at(place);
  ASSERT_TRUE(held);
  EXPECT_FALSE(another_thread_takes(place));

  // Moved, it is still held; the object that it left releases nothing.
  std::optional<InstallationLock> moved = std::move(held);
  held.reset();
  EXPECT_FALSE(another_thread_takes(place));

  moved.reset();
  EXPECT_TRUE(another_thread_takes(place));
  EXPECT_TRUE(InstallationLock::try_acquire_at(place));
}

}  // namespace
