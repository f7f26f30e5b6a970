// Runs one command as the installer runs its setup commands and prints its
// exit status, so the dialogue tests can try process::run under wine.
//   run_command [--discard-errors] PROGRAM [ARGUMENT...]
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/console/console.hpp"
#include "platform/process/interruption.hpp"
#include "platform/process/process.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  auto error_stream = process::ErrorStream::console;
  if (!words.empty() && words.front() == "--discard-errors") {
    error_stream = process::ErrorStream::discarded;
    words.erase(words.begin());
  }
  if (words.empty()) {
    std::fputs("usage: run_command [--discard-errors] PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  try {
    console::prepare();
    interruption::start_watch(console::write_interrupted);
    const std::string program = words.front();
    words.erase(words.begin());
    const int status = process::run(program, words, error_stream);
    console::write_line("status " + std::to_string(status));
  } catch (const Failure& failure) {
    console::write_line(std::string("failure ") + failure.what());
  }
  return 0;
}
