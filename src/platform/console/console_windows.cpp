#include "platform/console/console_system.hpp"

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/base/windows_text.hpp"

namespace console::system {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode;
  return ::GetConsoleMode(handle, &mode) != 0;
}

HANDLE standard_input() { return ::GetStdHandle(STD_INPUT_HANDLE); }

// One UTF-16 code unit from the console.
std::optional<InputUnit> read_console_unit(HANDLE input) {
  wchar_t character;
  DWORD count = 0;
  // Ctrl-C also ends the read with nothing; the control handler then ends the run.
  if (!::ReadConsoleW(input, &character, 1, &count, nullptr) || count == 0) return std::nullopt;
  return static_cast<InputUnit>(character);
}

// One byte from a pipe or a file; a pipe whose writer has gone has ended.
std::optional<InputUnit> read_byte(HANDLE input) {
  char byte;
  DWORD count = 0;
  if (!::ReadFile(input, &byte, 1, &count, nullptr)) {
    if (::GetLastError() != ERROR_BROKEN_PIPE)
      throw Failure("não foi possível ler a entrada", "stdin", last_system_error());
    count = 0;
  }
  if (count == 0) return std::nullopt;
  return InputUnit{static_cast<unsigned char>(byte)};
}

}  // namespace

void prepare() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

void write(Stream stream, std::string_view text) {
  HANDLE handle = ::GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  const char* name = stream == Stream::output ? "stdout" : "stderr";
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

InputKind input_kind() { return is_console(standard_input()) ? InputKind::windows_console : InputKind::bytes; }

std::optional<InputUnit> read_unit(InputKind kind) {
  return kind == InputKind::windows_console ? read_console_unit(standard_input()) : read_byte(standard_input());
}

std::optional<std::string> line_text(InputKind kind, std::u16string_view units) {
  if (kind == InputKind::bytes) return bytes_text(units);
  // Ctrl-Z alone on a line is the console's end of input.
  if (units == u"\x1a") return std::nullopt;
  return to_utf8(std::wstring(units.begin(), units.end()));
}

std::optional<TerminalMode> terminal_mode() {
  DWORD mode;
  if (!::GetConsoleMode(standard_input(), &mode)) return std::nullopt;
  return TerminalMode{static_cast<std::uint32_t>(mode)};
}

void turn_echo_off(const TerminalMode& saved) {
  if (!::SetConsoleMode(standard_input(), saved.flags & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
    throw Failure("não foi possível desligar o eco do console", "stdin", last_system_error());
}

void restore_terminal_mode(const TerminalMode& saved) noexcept { ::SetConsoleMode(standard_input(), saved.flags); }

}  // namespace console::system
