#include "platform/console/console.hpp"

#include <mutex>
#include <optional>

#include "platform/console/console_system.hpp"
#include "platform/process/interruption.hpp"

namespace console {
namespace {

// Keeps a line from being interleaved with the interruption message, which is
// written from another thread (the interruption watcher's, or the console
// control handler's on Windows).
std::mutex output_mutex;

void write_whole(system::Stream stream, std::string_view text) {
  std::lock_guard lock(output_mutex);
  system::write(stream, text);
}

// The units of one line, up to the terminator "\n" and without it or a "\r"
// before it; a last line without a terminator still counts. None at the end of
// the input. Read a unit at a time, so nothing past the line is taken.
std::optional<std::u16string> read_line_units(system::InputKind kind) {
  std::u16string line;
  for (;;) {
    const std::optional<system::InputUnit> unit = system::read_unit(kind);
    if (!unit) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (*unit == u'\n') break;
    line += *unit;
  }
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  return line;
}

// Puts the terminal's saved mode back when it goes out of scope, and also when
// the run is interrupted while it is alive.
class SavedTerminalMode {
 public:
  explicit SavedTerminalMode(const system::TerminalMode& saved)
      : saved_(saved), cleanup_([this] { system::restore_terminal_mode(saved_); }) {}
  ~SavedTerminalMode() { system::restore_terminal_mode(saved_); }

 private:
  system::TerminalMode saved_;
  interruption::Cleanup cleanup_;
};

}  // namespace

void prepare() { system::prepare(); }

void write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_whole(system::Stream::output, line);
}

void write_prompt(std::string_view text) { write_whole(system::Stream::output, text); }

void write_error_line(std::string_view text) noexcept {
  try {
    std::string line(text);
    line += '\n';
    write_whole(system::Stream::error, line);
  } catch (...) {
    // Nowhere left to report it.
  }
}

void write_interrupted() noexcept {
  try {
    write_line("");
    write_line("Execução interrompida pelo usuário. Finalizando...");
  } catch (...) {
    // The output is gone.
  }
}

std::string read_line() {
  const system::InputKind kind = system::input_kind();
  const std::optional<std::u16string> units = read_line_units(kind);
  std::optional<std::string> text = units ? system::line_text(kind, *units) : std::nullopt;
  if (!text) throw InputEnded{};
  return std::move(*text);
}

std::string read_hidden_line(std::string_view prompt) {
  const std::optional<system::TerminalMode> saved = system::terminal_mode();
  if (!saved) {
    write_prompt(prompt);
    return read_line();
  }

  std::string line;
  {
    std::optional<SavedTerminalMode> restore_on_exit;
    {
      // An interruption (on another thread) comes either before the echo is
      // off or after its restoring is registered, never in between.
      interruption::CriticalSection change;
      restore_on_exit.emplace(*saved);
      system::turn_echo_off(*saved);
    }
    write_prompt(prompt);
    line = read_line();
  }
  write_line("");
  return line;
}

}  // namespace console
