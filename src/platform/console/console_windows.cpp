#include "platform/console/console.hpp"

#include <mutex>
#include <optional>

#include <windows.h>

#include "platform/console/console_system.hpp"
#include "platform/base/failure.hpp"
#include "platform/console/interruption.hpp"
#include "platform/base/windows_text.hpp"

namespace console {
namespace {

// Keeps a line from being interleaved with the interruption message, which is
// written from the console control handler's thread.
std::mutex output_mutex;

bool is_console(HANDLE handle) {
  DWORD mode;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// One line from the console, as UTF-16, converted to UTF-8. Ctrl-Z alone on a
// line is the console's end of input.
std::string read_console_line(HANDLE input) {
  std::wstring line;
  for (;;) {
    wchar_t character;
    DWORD count = 0;
    if (!::ReadConsoleW(input, &character, 1, &count, nullptr) || count == 0) {
      // Ctrl-C also ends the read with nothing; the control handler then ends the run.
      if (line.empty()) throw InputEnded{};
      break;
    }
    if (character == L'\n') break;
    line += character;
  }
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  if (line == L"\x1a") throw InputEnded{};
  return to_utf8(line);
}

std::string read_pipe_line(HANDLE input) {
  std::string line;
  for (;;) {
    char byte;
    DWORD count = 0;
    if (!::ReadFile(input, &byte, 1, &count, nullptr)) {
      if (::GetLastError() != ERROR_BROKEN_PIPE)
        throw Failure("não foi possível ler a entrada", "stdin", last_system_error());
      count = 0;
    }
    if (count == 0) {
      if (line.empty()) throw InputEnded{};
      break;
    }
    if (byte == '\n') break;
    line += byte;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Puts the console's saved input mode back when it goes out of scope, and also
// when the run is interrupted while it is alive.
class SavedConsoleMode {
 public:
  SavedConsoleMode(HANDLE input, DWORD saved)
      : input_(input), saved_(saved), cleanup_([this] { restore(); }) {}
  ~SavedConsoleMode() { restore(); }

 private:
  void restore() { ::SetConsoleMode(input_, saved_); }

  HANDLE input_;
  DWORD saved_;
  interruption::Cleanup cleanup_;
};

}  // namespace

void system::write(system::Stream stream, std::string_view text) {
  HANDLE handle = ::GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  const char* name = stream == Stream::output ? "stdout" : "stderr";
  std::lock_guard lock(output_mutex);
  if (is_console(handle)) {
    // A console takes UTF-16 whatever its code page, so accents and emoji arrive intact.
    std::wstring wide = to_wide(text);
    DWORD written = 0;
    for (size_t done = 0; done < wide.size(); done += written) {
      if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr))
        throw Failure("não foi possível escrever na saída", name, last_system_error());
    }
    return;
  }
  DWORD written = 0;
  for (size_t done = 0; done < text.size(); done += written) {
    if (!::WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr))
      throw Failure("não foi possível escrever na saída", name, last_system_error());
  }
}

void prepare() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

std::string read_line() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  return is_console(input) ? read_console_line(input) : read_pipe_line(input);
}

std::string read_hidden_line() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved;
  if (!::GetConsoleMode(input, &saved)) return read_pipe_line(input);

  std::string line;
  {
    std::optional<SavedConsoleMode> restore_on_exit;
    {
      // An interruption (on another thread) comes either before the echo is
      // off or after its restoring is registered, never in between.
      interruption::CriticalSection change;
      restore_on_exit.emplace(input, saved);
      if (!::SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
        throw Failure("não foi possível desligar o eco do console", "stdin", last_system_error());
    }
    line = read_console_line(input);
  }
  write_line("");
  return line;
}

}  // namespace console
