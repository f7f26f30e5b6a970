#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The primitives that console.cpp builds the console on, one implementation per
// system (console_posix.cpp, console_windows.cpp); nothing outside the console
// layer includes it.
namespace console::system {

// Sets the console up for UTF-8 and makes a write to a closed output an error
// instead of a fatal signal.
void prepare();

// Where text goes.
enum class Stream { output, error };

// Writes all of `text` to the stream (a Windows console takes it as UTF-16).
// Throws Failure when the stream cannot be written. One caller at a time:
// console.cpp keeps the threads apart.
void write(Stream stream, std::string_view text);

// How the standard input is read.
enum class InputKind {
  // A pipe, a file or a POSIX terminal: a byte at a time.
  bytes,
  // A Windows console: a UTF-16 code unit at a time.
  windows_console,
};

// What the standard input is now.
InputKind input_kind();

// One unit of input, wide enough for both kinds: a byte, or a UTF-16 code unit.
using InputUnit = char16_t;

// Reads one unit from the standard input; none at the end of the input (on a
// Windows console also when Ctrl-C ends the read). Throws Failure when the
// input cannot be read.
std::optional<InputUnit> read_unit(InputKind kind);

// A line of units, without its terminator, as UTF-8 text; none when the line is
// the input's own end mark (Ctrl-Z alone on a line of a Windows console).
std::optional<std::string> line_text(InputKind kind, std::u16string_view units);

// The units of a line of bytes as the bytes they are.
inline std::string bytes_text(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (InputUnit unit : units) text += static_cast<char>(unit);
  return text;
}

// A terminal's input mode in the system's own flags (a termios's c_lflag, a
// Windows console's input mode), echo included.
struct TerminalMode {
  std::uint32_t flags = 0;
};

// The mode of the terminal (on Windows, the console) that the standard input
// is; none when it is not one.
std::optional<TerminalMode> terminal_mode();

// Turns the terminal's echo off and leaves the rest of `saved` as it is.
// Throws Failure when it cannot.
void turn_echo_off(const TerminalMode& saved);

// Puts the terminal's mode back to `saved`. Never throws: on the way out there
// is nothing more to do when it fails.
void restore_terminal_mode(const TerminalMode& saved) noexcept;

}  // namespace console::system
