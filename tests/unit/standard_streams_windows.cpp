#include "standard_streams.hpp"

#include <stdexcept>

#include <windows.h>

namespace {

// A handle kept in the header's std::intptr_t, and back.
HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t number_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// A pipe of 64 kB: `read` and `write` are its two ends.
void make_pipe(HANDLE& read, HANDLE& write) {
  if (!::CreatePipe(&read, &write, nullptr, 65536)) throw std::runtime_error("CreatePipe failed");
}

// Everything that can still be read from `pipe` until its writers are gone.
std::string read_to_end(HANDLE pipe) {
  std::string text;
  char buffer[256];
  DWORD count = 0;
  // A pipe whose writing ends are all closed reports ERROR_BROKEN_PIPE at its end.
  while (::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) text.append(buffer, count);
  return text;
}

}  // namespace

StandardInputFrom::StandardInputFrom(const std::string& input) {
  HANDLE read, write;
  make_pipe(read, write);
  DWORD written = 0;
  if (!::WriteFile(write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) ||
      written != input.size())
    throw std::runtime_error("the input does not fit in a pipe");
  ::CloseHandle(write);
  saved_ = number_of(::GetStdHandle(STD_INPUT_HANDLE));
  ::SetStdHandle(STD_INPUT_HANDLE, read);
  pipe_ = number_of(read);
}

StandardInputFrom::~StandardInputFrom() {
  ::SetStdHandle(STD_INPUT_HANDLE, handle_of(saved_));
  ::CloseHandle(handle_of(pipe_));
}

std::string StandardInputFrom::rest() { return read_to_end(handle_of(pipe_)); }

CapturedStandardOutput::CapturedStandardOutput() {
  HANDLE read, write;
  make_pipe(read, write);
  saved_ = number_of(::GetStdHandle(STD_OUTPUT_HANDLE));
  ::SetStdHandle(STD_OUTPUT_HANDLE, write);
  pipe_ = number_of(read);
}

CapturedStandardOutput::~CapturedStandardOutput() { finish(); }

std::string CapturedStandardOutput::finish() {
  if (pipe_ == -1) return {};
  HANDLE write = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, handle_of(saved_));
  ::CloseHandle(write);
  std::string output = read_to_end(handle_of(pipe_));
  ::CloseHandle(handle_of(pipe_));
  pipe_ = -1;
  return output;
}
