// The console on a terminal: what only POSIX's pseudo-terminals show here.

#include "platform/console/console.hpp"

#include <algorithm>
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

}  // namespace
