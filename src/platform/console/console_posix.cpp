#include "platform/console/console_system.hpp"

#include <cerrno>
#include <csignal>
#include <type_traits>

#include <termios.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/console/console.hpp"

namespace console::system {
namespace {

static_assert(std::is_same_v<tcflag_t, std::uint32_t>, "TerminalMode holds a termios's c_lflag");

constexpr tcflag_t echo_flags = ECHO | ECHOE | ECHOK | ECHONL;

// Sets the terminal's local flags to `flags`, keeping the rest of its mode.
bool set_local_flags(tcflag_t flags) {
  termios mode;
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  mode.c_lflag = flags;
  // TCSANOW, not TCSAFLUSH: an answer typed ahead of the prompt is kept.
  return ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

// Whether the standard input is a terminal, working or hung up: a hung-up one
// refuses every request with EIO, where a pipe or a file is no terminal at all.
bool input_is_terminal() {
  termios mode;
  return ::tcgetattr(STDIN_FILENO, &mode) == 0 || errno == EIO;
}

// Whether the standard input is a terminal that has hung up.
bool input_hung_up() {
  termios mode;
  return ::tcgetattr(STDIN_FILENO, &mode) != 0 && errno == EIO;
}

}  // namespace

void prepare() { std::signal(SIGPIPE, SIG_IGN); }

void write(Stream stream, std::string_view text) {
  const int fd = stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // The reader went away (an ssh session without a terminal dropped).
      if (errno == EPIPE) throw OutputClosed{};
      throw Failure("não foi possível escrever na saída", stream == Stream::output ? "stdout" : "stderr",
                    last_system_error());
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

InputKind input_kind() { return InputKind::bytes; }

std::optional<InputUnit> read_unit(InputKind) {
  for (;;) {
    char byte;
    ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0) {
      if (errno == EINTR) continue;
      // A terminal whose other side has closed: its hang-up is on the way.
      if (errno == EIO && input_is_terminal()) throw InputEnded{InputEnded::Why::hang_up};
      throw Failure("não foi possível ler a entrada", "stdin", last_system_error());
    }
    if (count == 0) {
      if (input_hung_up()) throw InputEnded{InputEnded::Why::hang_up};
      return std::nullopt;
    }
    return InputUnit{static_cast<unsigned char>(byte)};
  }
}

std::optional<std::string> line_text(InputKind, std::u16string_view units) { return bytes_text(units); }

std::optional<TerminalMode> terminal_mode() {
  termios mode;
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &mode) != 0) return std::nullopt;
  return TerminalMode{mode.c_lflag};
}

void turn_echo_off(const TerminalMode& saved) {
  if (!set_local_flags(saved.flags & ~echo_flags))
    throw Failure("não foi possível desligar o eco do terminal", "stdin", last_system_error());
}

void restore_terminal_mode(const TerminalMode& saved) noexcept { set_local_flags(saved.flags); }

}  // namespace console::system
