/*
 * Compares the host system's name and two joined paths with what host_expectations gives, so the
 * expected paths are built without spelling out a separator.
 */
#include "platform/base/host_system.hpp"

#include <gtest/gtest.h>

#include "host_expectations.hpp"

namespace {

TEST(HostSystem, NamesTheSystemAndJoinsPathsWithItsSeparator) {
  EXPECT_EQ(host_system::name(), host_expectations::system_name());
  const std::string separator = host_expectations::path_separator();
  EXPECT_EQ(host_system::join_path("folder", "name"), "folder" + separator + "name");
  EXPECT_EQ(host_system::join_path("a" + separator + "b", "c.json"), "a" + separator + "b" + separator + "c.json");
}

}  // namespace
