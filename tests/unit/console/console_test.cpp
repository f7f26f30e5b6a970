#include "platform/console/console.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "forked_child.hpp"

namespace {

// "[line]". (Not "[" + line + "]", which GCC 12 flags with a false -Wrestrict.)
std::string bracketed(const std::string& line) { return std::string("[").append(line).append("]"); }

// Feeds `input` through a pipe to a child that reads lines until the end of
// input and writes each one back between brackets, then "<end>".
std::string lines_read_from(const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  ForkedChild child(in[0], out[1], [] {
    try {
      for (;;) console::write_line(bracketed(console::read_line()));
    } catch (const console::InputEnded&) {
      console::write_line("<end>");
    }
  });
  ::close(in[0]);
  ::close(out[1]);
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  std::string output = read_all(out[0]);
  ::close(out[0]);
  EXPECT_EQ(child.wait(), 0);
  return output;
}

TEST(ConsoleReadLine, SplitsPipedInputIntoLinesWithoutTerminators) {
  struct Case {
    std::string input, lines;
  } cases[] = {
      {"", "<end>\n"},
      {"1\n", "[1]\n<end>\n"},
      {"1\r\n2\r\n", "[1]\n[2]\n<end>\n"},
      {"\n\r\n", "[]\n[]\n<end>\n"},
      {" 1 \n", "[ 1 ]\n<end>\n"},
      {"a\rb\n", "[a\rb]\n<end>\n"},
      {"last line", "[last line]\n<end>\n"},
      {"usuário 🔋\n", "[usuário 🔋]\n<end>\n"},
  };
  for (const auto& [input, lines] : cases) EXPECT_EQ(lines_read_from(input), lines) << "input: " << input;
}

TEST(ConsoleReadLine, TakesNothingPastTheLineFromAPipe) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::write(in[1], "first\nfor the child\n", 20), 20);
  ::close(in[1]);
  ForkedChild child(in[0], out[1], [] {
    console::read_line();
    // What a child process sharing the input would see next.
    std::string rest = read_all(0);
    console::write_prompt(rest);
  });
  ::close(in[0]);
  ::close(out[1]);
  EXPECT_EQ(read_all(out[0]), "for the child\n");
  EXPECT_EQ(child.wait(), 0);
}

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

TEST(ConsoleReadHiddenLine, ReadsPipedInputAsIs) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::write(in[1], "s3cr3t\r\n", 8), 8);
  ::close(in[1]);
  ForkedChild child(in[0], out[1], [] { console::write_prompt(bracketed(console::read_hidden_line())); });
  ::close(in[0]);
  ::close(out[1]);
  // From a pipe nothing was echoed, so no line break is added.
  EXPECT_EQ(read_all(out[0]), "[s3cr3t]");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
