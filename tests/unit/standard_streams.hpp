#pragma once

// The test process's own standard input and output, put on pipes for a while,
// so that code that reads the standard input or writes the standard output
// can be tested in the process itself, on either system.

#include <cstdint>
#include <string>

// While it lives, the standard input is a pipe that holds `input` and then
// ends; the standard input from before comes back after.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(const std::string& input);
  ~StandardInputFrom();
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;

  // Everything not yet read from the pipe, to its end: what a child process
  // sharing the input would see next.
  std::string rest();

 private:
  std::intptr_t saved_, pipe_;
};

// While it lives, what the process writes on its standard output goes to a
// pipe (of up to 64 kB) instead; the standard output from before comes back
// at finish().
class CapturedStandardOutput {
 public:
  CapturedStandardOutput();
  ~CapturedStandardOutput();
  CapturedStandardOutput(const CapturedStandardOutput&) = delete;
  CapturedStandardOutput& operator=(const CapturedStandardOutput&) = delete;

  // Puts the standard output back and returns what was written.
  std::string finish();

 private:
  std::intptr_t saved_ = -1, pipe_ = -1;
};
