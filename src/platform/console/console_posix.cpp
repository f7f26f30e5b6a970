#include "platform/console/console.hpp"

#include <csignal>
#include <mutex>
#include <optional>

#include <termios.h>
#include <unistd.h>

#include "platform/console/console_system.hpp"
#include "platform/base/failure.hpp"
#include "platform/console/interruption.hpp"

namespace console {
namespace {

// Keeps a line from being interleaved with the interruption message, which is
// written from the interruption watcher's thread.
std::mutex output_mutex;

// Puts the terminal's saved mode back when it goes out of scope, and also when
// the run is interrupted while it is alive.
class SavedTerminalMode {
 public:
  explicit SavedTerminalMode(const termios& saved)
      : saved_(saved), cleanup_([this] { restore(); }) {}
  ~SavedTerminalMode() { restore(); }

 private:
  void restore() { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }

  termios saved_;
  interruption::Cleanup cleanup_;
};

}  // namespace

void system::write(system::Stream stream, std::string_view text) {
  const int fd = stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  std::lock_guard lock(output_mutex);
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw Failure("não foi possível escrever na saída", stream == Stream::output ? "stdout" : "stderr",
                    last_system_error());
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void prepare() { std::signal(SIGPIPE, SIG_IGN); }

std::string read_line() {
  std::string line;
  for (;;) {
    char byte;
    ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw Failure("não foi possível ler a entrada", "stdin", last_system_error());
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

std::string read_hidden_line() {
  termios saved;
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved) != 0) return read_line();

  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);

  std::string line;
  {
    std::optional<SavedTerminalMode> restore_on_exit;
    {
      // An interruption (on the watcher's thread) comes either before the
      // echo is off or after its restoring is registered, never in between.
      interruption::CriticalSection change;
      restore_on_exit.emplace(saved);
      // TCSANOW, not TCSAFLUSH: an answer typed ahead of the prompt is kept.
      if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0)
        throw Failure("não foi possível desligar o eco do terminal", "stdin", last_system_error());
    }
    line = read_line();
  }
  write_line("");
  return line;
}

}  // namespace console
