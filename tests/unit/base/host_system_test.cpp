/*
 * Compares the name that host_system reports with the one host_expectations gives.
 */
#include "platform/base/host_system.hpp"

#include <gtest/gtest.h>

#include "host_expectations.hpp"

namespace {

TEST(HostSystem, NamesTheSystem) { EXPECT_EQ(host_system::name(), host_expectations::system_name()); }

}  // namespace
