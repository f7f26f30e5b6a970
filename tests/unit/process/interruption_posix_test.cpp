// The interruption by Ctrl-C, as POSIX delivers it: SIGINT to a watched child.

#include "platform/process/interruption.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "forked_child.hpp"
#include "platform/console/console.hpp"
#include "platform/process/process.hpp"

namespace {

using namespace std::chrono_literals;

const std::string interrupted = "\nExecução interrompida pelo usuário. Finalizando...\n";

// Runs `body` in a child that watches for Ctrl-C, with its output on a pipe;
// returns what the child wrote. The child's exit status goes to `status`.
std::string output_of_watched_child(std::function<void()> body, int& status) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  ForkedChild child(0, out[1], [&] {
    interruption::start_watch(console::write_interrupted);
    body();
  });
  ::close(out[1]);
  std::string output = read_all(out[0]);
  ::close(out[0]);
  status = child.wait();
  return output;
}

// A run that the watcher ends: what it does before and during the Ctrl-C, and
// what it writes in all.
struct InterruptedRun {
  const char* name;
  std::function<void()> body;
  std::string output;
};

void PrintTo(const InterruptedRun& run, std::ostream* out) { *out << run.name; }

const InterruptedRun interrupted_runs[] = {
    {"AtOnce",
     [] {
       console::write_prompt("prompt: ");
       ::kill(::getpid(), SIGINT);
       std::this_thread::sleep_for(5s);
       console::write_line("not reached");
     },
     "prompt: " + interrupted},
    {"AfterTheCriticalSectionAndWithTheCleanupsFirst",
     [] {
       interruption::Cleanup cleanup([] { console::write_line("cleanup"); });
       {
         interruption::CriticalSection section;
         ::kill(::getpid(), SIGINT);
         std::this_thread::sleep_for(300ms);
         console::write_line("section finished");
       }
       std::this_thread::sleep_for(5s);
       console::write_line("not reached");
     },
     "section finished\ncleanup\n" + interrupted},
    {"WithoutACleanupThatHasEnded",
     [] {
       { interruption::Cleanup cleanup([] { console::write_line("stale cleanup"); }); }
       ::kill(::getpid(), SIGINT);
       std::this_thread::sleep_for(5s);
     },
     interrupted},
};

class InterruptionEndsTheRun : public ::testing::TestWithParam<InterruptedRun> {};

TEST_P(InterruptionEndsTheRun, WithTheMessageAndStatusZero) {
  int status = -1;
  EXPECT_EQ(output_of_watched_child(GetParam().body, status), GetParam().output);
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Interruption, InterruptionEndsTheRun, ::testing::ValuesIn(interrupted_runs),
                         [](const auto& run) { return std::string(run.param.name); });

// A hang-up, a termination and a quit: the cleanups run after the critical
// section, nothing is printed, and the run ends by that signal, without a core
// dump (the memory holds the answers).
class TerminationEndsTheRun : public ::testing::TestWithParam<int> {};

TEST_P(TerminationEndsTheRun, SilentlyByTheSameSignalAfterTheCleanups) {
  const int signal_number = GetParam();
  // Where a core dump would land.
  std::string folder = ::testing::TempDir() + "termination-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ForkedChild child(0, out[1], [signal_number, &folder] {
    // Core dumps allowed, as far as the test's limits let them be, so that only
    // the installer's own refusal keeps one from being written.
    rlimit core;
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    if (::chdir(folder.c_str()) != 0) return;
    interruption::start_watch(console::write_interrupted);
    interruption::Cleanup cleanup([] { console::write_line("cleanup"); });
    {
      interruption::CriticalSection section;
      console::write_prompt("prompt: ");
      ::kill(::getpid(), signal_number);
      std::this_thread::sleep_for(300ms);
      console::write_line("section finished");
    }
    std::this_thread::sleep_for(5s);
    console::write_line("not reached");
  });
  ::close(out[1]);
  EXPECT_EQ(read_all(out[0]), "prompt: section finished\ncleanup\n");
  ::close(out[0]);
  EXPECT_EQ(child.wait(), -signal_number);
  EXPECT_FALSE(child.core_dumped);
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Interruption, TerminationEndsTheRun, ::testing::Values(SIGHUP, SIGTERM, SIGQUIT),
                         [](const auto& signal) { return std::string(sigabbrev_np(signal.param)); });

// A failure's end and a termination that comes while its cleanups run (the
// hang-up that made the failure, say): the cleanups finish whole, the failure's
// report follows, and the run ends with the failure's status.
TEST(Interruption, ATerminationWaitsForTheEndOfAFailure) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ForkedChild child(0, out[1], [] {
    interruption::start_watch(console::write_interrupted);
    interruption::Cleanup cleanup([] {
      ::kill(::getpid(), SIGTERM);
      std::this_thread::sleep_for(300ms);
      console::write_line("cleanup done");
    });
    interruption::end_with_status(1, [] { console::write_line("failure reported"); });
  });
  ::close(out[1]);
  EXPECT_EQ(read_all(out[0]), "cleanup done\nfailure reported\n");
  ::close(out[0]);
  EXPECT_EQ(child.wait(), 1);
}

// Ctrl-C on a terminal reaches the installer and its child at once. When the
// child dies of it, the interruption must win over the caller's next step,
// however the two threads are scheduled.
TEST(Interruption, ThatAlsoEndedAChildWinsOverTheChildsExitStatus) {
  for (int round = 0; round < 20; ++round) {
    int status = -1;
    std::string output = output_of_watched_child(
        [] {
          ::setpgid(0, 0);
          int child_status = process::run("sh", {"-c", "kill -INT 0"});
          console::write_line("child ended with " + std::to_string(child_status));
        },
        status);
    ASSERT_EQ(output, interrupted) << "round " << round;
    ASSERT_EQ(status, 0);
  }
}

// How a hidden read is ended from outside, and the status that the run then ends with.
struct EndOfAHiddenRead {
  const char* name;
  void (*end)(const PseudoTerminal& terminal, pid_t child);
  int status;
};

const EndOfAHiddenRead ends_of_a_hidden_read[] = {
    {"CtrlC",
     [](const PseudoTerminal& terminal, pid_t) { ASSERT_EQ(::write(terminal.master, "\x03", 1), 1); }, 0},
    {"HangUp", [](const PseudoTerminal&, pid_t child) { ASSERT_EQ(::kill(child, SIGHUP), 0); }, -SIGHUP},
};

class HiddenReadEnded : public ::testing::TestWithParam<EndOfAHiddenRead> {};

TEST_P(HiddenReadEnded, RestoresTheTerminalsEcho) {
  PseudoTerminal terminal;
  ForkedChild child(terminal.slave, terminal.slave, [] {
    interruption::start_watch(console::write_interrupted);
    console::write_prompt("Senha: ");
    console::read_hidden_line();
  });
  ASSERT_TRUE(wait_for_echo_off(terminal.slave)) << "the hidden read never turned echo off";

  GetParam().end(terminal, child.pid);
  EXPECT_EQ(child.wait(), GetParam().status);
  termios mode;
  ::tcgetattr(terminal.slave, &mode);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

INSTANTIATE_TEST_SUITE_P(Interruption, HiddenReadEnded, ::testing::ValuesIn(ends_of_a_hidden_read),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
