#pragma once

#include <string>
#include <string_view>

// The installer's console: UTF-8 text out on the standard output, one UTF-8 line
// in at a time from the standard input, which may be a terminal or a pipe.
namespace console {

// Thrown by the line readers when the standard input has ended: at its end,
// or because the terminal that it is has hung up (closed, or its session
// dropped).
struct InputEnded {
  enum class Why { end_of_input, hang_up };
  Why why = Why::end_of_input;
};

// Thrown by the writers when nothing reads the output any more (a pipe whose
// reader has gone, as when an ssh session without a terminal drops): the run
// ends as a hang-up ends it.
struct OutputClosed {};

// Sets the console up for UTF-8 and makes a write to a closed output an error
// instead of a fatal signal. Called once, first thing in main.
void prepare();

// Writes `text` followed by a line break.
void write_line(std::string_view text);

// Writes `text` without a line break; it is on screen when this returns.
void write_prompt(std::string_view text);

// Writes `text` and a line break on the error stream. Never throws.
void write_error_line(std::string_view text) noexcept;

// Writes a line break and the message that the user interrupted the run.
// Never throws: with the output gone, the run still ends as interrupted.
void write_interrupted() noexcept;

// Reads one line and returns it without its terminator ("\n" or "\r\n"). Input is
// read a byte at a time (a Windows console's a UTF-16 unit at a time, converted),
// so nothing past the line is taken from a pipe that a child process may read
// next. A last line without a terminator still counts. Throws InputEnded at the
// end of input.
std::string read_line();

// Shows `prompt`, then reads a line like read_line, but a terminal does not echo
// what is typed: the echo goes off before the prompt is shown, so that nothing
// typed as soon as it appears is shown either. The terminal's mode is restored on
// every way out, an interruption included, and the line break that the terminal
// did not echo is written. Input that is not a terminal is read as is.
std::string read_hidden_line(std::string_view prompt = {});

}  // namespace console
