/*
 * Checks the search for a free name without touching any file. A scripted callable plays the part
 * of the creation and records the attempt numbers it receives, so the tests can compare both the
 * result and the exact series of calls.
 */
#include "platform/files/unique_name.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using unique_name::Attempt;

// Answers the attempts in turn with `answers`, then with `rest`, and counts them.
struct ScriptedAttempts {
  std::vector<Attempt> answers;
  Attempt rest = Attempt::name_taken;
  std::vector<unsigned> made;

  Attempt operator()(unsigned attempt) {
    made.push_back(attempt);
    // The attempt is already recorded, so the size is one past its index. With two answers, the
    // third call finds size 3 and gets `rest`.
    return made.size() <= answers.size() ? answers[made.size() - 1] : rest;
  }
};

TEST(CreateFirstFree, TriesTheNamesInTurnUntilOneIsCreatedOrGivesUp) {
  const struct {
    const char* case_name;
    std::vector<Attempt> answers;
    Attempt rest;
    std::optional<unsigned> created;
    unsigned attempts;
  } cases[] = {
      {"the first name is free", {Attempt::created}, Attempt::failed, 0, 1},
      {"taken names are passed over",
       {Attempt::name_taken, Attempt::name_taken, Attempt::name_taken, Attempt::created},
       Attempt::failed,
       3,
       4},
      {"the last name is still tried", {}, Attempt::name_taken, std::nullopt, unique_name::attempts},
      {"another failure ends the series at once",
       {Attempt::name_taken, Attempt::failed},
       Attempt::created,
       std::nullopt,
       2},
  };
  // Where the series should end early, `rest` differs from the answer that ends it, so one call
  // too many shows in the count.
  for (const auto& test : cases) {
    ScriptedAttempts attempts{test.answers, test.rest};
    EXPECT_EQ(unique_name::create_first_free(attempts), test.created) << test.case_name;
    // Asserted, because the loop below indexes `made` up to this count.
    ASSERT_EQ(attempts.made.size(), test.attempts) << test.case_name;
    for (unsigned index = 0; index < test.attempts; ++index) EXPECT_EQ(attempts.made[index], index) << test.case_name;
  }
}

TEST(CreateFirstFree, TriesAHundredAndOneNames) {
  // As many as the installer has always tried before giving up.
  EXPECT_EQ(unique_name::attempts, 101u);
  // Attempts 0 to 99 are taken, and the last one, number 100, gets `rest` and succeeds.
  ScriptedAttempts attempts{std::vector<Attempt>(100, Attempt::name_taken), Attempt::created};
  EXPECT_EQ(unique_name::create_first_free(attempts), 100u);
}

}  // namespace
