#include "standard_streams.hpp"

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

namespace {

// A pipe whose two ends are [0] for reading and [1] for writing.
void make_pipe(int (&ends)[2]) {
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
}

// Everything that can still be read from `fd` until its writers are gone.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(count));
  return text;
}

}  // namespace

StandardInputFrom::StandardInputFrom(const std::string& input) {
  int ends[2];
  make_pipe(ends);
  if (::write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("the input does not fit in a pipe");
  ::close(ends[1]);
  saved_ = ::dup(STDIN_FILENO);
  ::dup2(ends[0], STDIN_FILENO);
  pipe_ = ends[0];
}

StandardInputFrom::~StandardInputFrom() {
  ::dup2(static_cast<int>(saved_), STDIN_FILENO);
  ::close(static_cast<int>(saved_));
  ::close(static_cast<int>(pipe_));
}

std::string StandardInputFrom::rest() { return read_to_end(STDIN_FILENO); }

CapturedStandardOutput::CapturedStandardOutput() {
  int ends[2];
  make_pipe(ends);
  // What the test framework has buffered goes where it was meant to.
  std::fflush(stdout);
  saved_ = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  pipe_ = ends[0];
}

CapturedStandardOutput::~CapturedStandardOutput() { finish(); }

std::string CapturedStandardOutput::finish() {
  if (saved_ < 0) return {};
  // Back to the earlier output, which also closes the pipe's last writing end.
  ::dup2(static_cast<int>(saved_), STDOUT_FILENO);
  ::close(static_cast<int>(saved_));
  saved_ = -1;
  std::string output = read_to_end(static_cast<int>(pipe_));
  ::close(static_cast<int>(pipe_));
  return output;
}
