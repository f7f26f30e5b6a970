/*
 * Checks how first_shortfall weighs space needs against room, through one table of cases run in a
 * loop. Each need carries a directory, a file system number, the room there and the amount wanted.
 * Amounts that share a number are summed before the comparison, and the expected shortfall lists
 * the directories behind that sum.
 */
#include "Preflight.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Needs of 60 and 41 on file system 1 make 101 against a room of 100, a shortfall; 60 and 40 fill
// it exactly and pass.
TEST(FirstShortfall, AddsUpTheNeedsOnEachFileSystem) {
  const struct {
    const char* name;
    std::vector<SpaceNeed> needs;
    std::optional<Shortfall> shortfall;
  } cases[] = {
      {"room enough", {{"/usr/Pulvane", 1, 100, 60}, {"/usr/lib", 2, 100, 100}}, std::nullopt},
      {"too little", {{"/usr/Pulvane", 1, 100, 101}}, Shortfall{{"/usr/Pulvane"}, 101, 100}},
      {"the second file system", {{"/usr/Pulvane", 1, 100, 60}, {"/usr/lib", 2, 50, 51}},
       Shortfall{{"/usr/lib"}, 51, 50}},
      {"two on one file system", {{"/usr/Pulvane", 1, 100, 60}, {"/usr/lib", 1, 100, 41}},
       Shortfall{{"/usr/Pulvane", "/usr/lib"}, 101, 100}},
      {"two on one of two", {{"/usr/Pulvane", 1, 100, 60}, {"/srv", 2, 10, 1}, {"/usr/lib", 1, 100, 50}},
       Shortfall{{"/usr/Pulvane", "/usr/lib"}, 110, 100}},
      {"exactly full", {{"/usr/Pulvane", 1, 100, 60}, {"/usr/lib", 1, 100, 40}}, std::nullopt},
      {"nothing", {}, std::nullopt},
      // Sizes past 4 GiB, whose sum or room in 32 bits would be another.
      {"past 4 GiB, two on one file system", {{"/usr/Pulvane", 1, 5ull << 30, 3ull << 30}, {"/usr/lib", 1, 5ull << 30, 3ull << 30}},
       Shortfall{{"/usr/Pulvane", "/usr/lib"}, 6ull << 30, 5ull << 30}},
      {"room past 4 GiB", {{"/usr/Pulvane", 1, (1ull << 32) + (5ull << 30), 5ull << 30}}, std::nullopt},
  };
  for (const auto& [name, needs, shortfall] : cases) {
    SCOPED_TRACE(name);
    const std::optional<Shortfall> found = first_shortfall(needs);
    // A mismatch ends the whole test here, so past the next line both optionals hold a value.
    ASSERT_EQ(found.has_value(), shortfall.has_value());
    if (!found) continue;
    EXPECT_EQ(found->directories, shortfall->directories);
    EXPECT_EQ(found->needed, shortfall->needed);
    EXPECT_EQ(found->available, shortfall->available);
  }
}

}  // namespace
