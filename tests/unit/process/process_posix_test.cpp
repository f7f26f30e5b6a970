// Child processes and POSIX signals.

#include "platform/process/process.hpp"

#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "forked_child.hpp"

namespace {

TEST(ProcessRun, ReturnsTheSignalThatEndedTheChildPlus128) {
  EXPECT_EQ(process::run("sh", {"-c", "kill -TERM $$"}), 128 + SIGTERM);
}

TEST(ProcessRun, PassesArgumentsUnchangedAndSearchesThePath) {
  EXPECT_EQ(process::run("sh", {"-c", "[ \"$1\" = 'two words' ] && [ \"$2\" = '' ]", "sh", "two words", ""}), 0);
}

// The installer blocks SIGINT and ignores SIGPIPE; a setup command or sudo must
// still be stopped by Ctrl-C like any program.
TEST(ProcessRun, TheChildGetsDefaultSignalHandling) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ForkedChild child(0, out[1], [] {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    int interrupted = process::run("sh", {"-c", "kill -INT $$; exit 0"});
    // Neither SIGINT (bit 0x2) nor SIGPIPE (bit 0x1000) blocked or ignored.
    int mask = process::run("sh", {"-c", "m=$(sed -n 's/^SigBlk:\\s*//p' /proc/self/status); [ $((0x$m & 0x1002)) = 0 ]"});
    int ignored = process::run("sh", {"-c", "m=$(sed -n 's/^SigIgn:\\s*//p' /proc/self/status); [ $((0x$m & 0x1002)) = 0 ]"});
    std::string report = std::to_string(interrupted) + " " + std::to_string(mask) + " " + std::to_string(ignored);
    ::write(1, report.data(), report.size());
  });
  ::close(out[1]);
  EXPECT_EQ(read_all(out[0]), std::to_string(128 + SIGINT) + " 0 0");
  EXPECT_EQ(child.wait(), 0);
}

TEST(ProcessRun, DiscardsTheErrorStreamWhenAsked) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  ForkedChild child(
      0, 1,
      [] {
        process::run("sh", {"-c", "echo discarded >&2"}, process::ErrorStream::discarded);
        process::run("sh", {"-c", "echo kept >&2"});
      },
      err[1]);
  ::close(err[1]);
  EXPECT_EQ(read_all(err[0]), "kept\n");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
