// The console on a terminal: what only POSIX's pseudo-terminals show here.

#include "platform/console/console.hpp"

#include <algorithm>
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "forked_child.hpp"

namespace {

bool echo_is_on(int terminal) {
  termios mode;
  ::tcgetattr(terminal, &mode);
  return (mode.c_lflag & ECHO) != 0;
}

TEST(ConsoleReadHiddenLine, DoesNotEchoAndRestoresTheTerminal) {
  PseudoTerminal terminal;
  ASSERT_TRUE(echo_is_on(terminal.slave));
  ForkedChild child(terminal.slave, terminal.slave, [] {
    std::string secret = console::read_hidden_line();
    console::write_line(echo_is_on(0) ? "echo on: " + secret : "echo off");
  });
  // Typed only once echo is off: the terminal echoes input when it arrives.
  ASSERT_TRUE(wait_for_echo_off(terminal.slave));
  ASSERT_EQ(::write(terminal.master, "s3cr3t\n", 7), 7);
  EXPECT_EQ(child.wait(), 0);

  char buffer[256];
  ssize_t count = ::read(terminal.master, buffer, sizeof buffer);
  // Only the line break that the terminal did not echo, then the check's line.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(count, 0))), "\r\necho on: s3cr3t\r\n");
}

TEST(ConsoleReadHiddenLine, ShowsThePromptOnlyOnceTheEchoIsOff) {
  PseudoTerminal terminal;
  ForkedChild child(terminal.slave, terminal.slave, [] { console::read_hidden_line("Senha: "); });
  // What is typed as soon as the prompt shows is not echoed.
  std::string shown;
  char buffer[256];
  while (shown.find("Senha: ") == std::string::npos) {
    ssize_t count = ::read(terminal.master, buffer, sizeof buffer);
    ASSERT_GT(count, 0);
    shown.append(buffer, static_cast<size_t>(count));
  }
  EXPECT_FALSE(echo_is_on(terminal.slave));
  ASSERT_EQ(::write(terminal.master, "s3cr3t\n", 7), 7);
  EXPECT_EQ(child.wait(), 0);
  ssize_t count = ::read(terminal.master, buffer, sizeof buffer);
  EXPECT_EQ(shown + std::string(buffer, static_cast<size_t>(std::max<ssize_t>(count, 0))), "Senha: \r\n");
}

// The input of a terminal that hangs up while a line is read, and of a pipe
// whose writer closes: both end, and only the terminal's says that it hung up.
TEST(ConsoleReadLine, TellsAHangUpFromTheEndOfInput) {
  enum : int { hang_up = 7, end_of_input = 8 };
  const auto read_and_tell = [] {
    // Held back, as the installer's watcher holds it, so that the read sees the hang-up.
    sigset_t hang_up_signal;
    sigemptyset(&hang_up_signal);
    sigaddset(&hang_up_signal, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &hang_up_signal, nullptr);
    try {
      console::read_line();
    } catch (const console::InputEnded& ended) {
      ::_exit(ended.why == console::InputEnded::Why::hang_up ? hang_up : end_of_input);
    }
  };

  PseudoTerminal terminal;
  ForkedChild on_terminal(terminal.slave, terminal.slave, read_and_tell);
  ::usleep(100000);
  ::close(terminal.master);
  terminal.master = -1;
  EXPECT_EQ(on_terminal.wait(), hang_up);

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ForkedChild on_pipe(pipe_ends[0], 1, read_and_tell);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  EXPECT_EQ(on_pipe.wait(), end_of_input);
}

}  // namespace
