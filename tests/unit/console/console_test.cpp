#include "platform/console/console.hpp"

#include <string>

#include <gtest/gtest.h>

#include "standard_streams.hpp"

namespace {

// "[line]". (Not "[" + line + "]", which GCC 12 flags with a false -Wrestrict.)
std::string bracketed(const std::string& line) { return std::string("[").append(line).append("]"); }

// Reads lines from a pipe that holds `input` until the end of input and writes
// each one back between brackets, then "<end>"; returns what was written.
std::string lines_read_from(const std::string& input) {
  StandardInputFrom standard_input(input);
  CapturedStandardOutput output;
  try {
    for (;;) console::write_line(bracketed(console::read_line()));
  } catch (const console::InputEnded&) {
    console::write_line("<end>");
  }
  return output.finish();
}

TEST(ConsoleReadLine, SplitsPipedInputIntoLinesWithoutTerminators) {
  const struct {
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
  for (const auto& [input, lines] : cases) {
    SCOPED_TRACE("input: " + input);
    EXPECT_EQ(lines_read_from(input), lines);
  }
}

TEST(ConsoleReadLine, TakesNothingPastTheLineFromAPipe) {
  StandardInputFrom input("first\nfor the child\n");
  EXPECT_EQ(console::read_line(), "first");
  // What a child process sharing the input would see next.
  EXPECT_EQ(input.rest(), "for the child\n");
}

TEST(ConsoleReadHiddenLine, ReadsPipedInputAsIs) {
  StandardInputFrom input("s3cr3t\r\n");
  CapturedStandardOutput output;
  console::write_prompt(bracketed(console::read_hidden_line()));
  // From a pipe nothing was echoed, so no line break is added.
  EXPECT_EQ(output.finish(), "[s3cr3t]");
}

}  // namespace
