/*
 * Runs real child processes through process::run and checks that their exit status comes back
 * unchanged, and that a command that cannot be started throws a Failure instead of giving a
 * status.
 */
#include "platform/process/process.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_expectations.hpp"
#include "platform/base/failure.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(ProcessRun, ReturnsTheChildsExitStatus) {
  const struct {
    std::string script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
  };
  for (const auto& [script, status] : cases) {
    SCOPED_TRACE(script);
    const auto shell = host_expectations::shell(script);
    EXPECT_EQ(process::run(shell.program, shell.arguments), status);
  }
}

TEST(ProcessRun, AProgramThatCannotStartIsAFailureNamingTheCommand) {
  // Matches only the quoted command with its argument, so the wording around it is free to change.
  EXPECT_THAT([] { process::run("no-such-program-here", {"-r"}); },
              ThrowsMessage<Failure>(HasSubstr("'no-such-program-here -r'")));
}

}  // namespace
