#pragma once

// Runs a piece of the installer in a forked child, with its standard streams on
// descriptors of the test's choosing, so that code which reads fd 0, writes fd 1
// or ends the process can be watched from outside.

#include <chrono>
#include <functional>
#include <thread>
#include <string>

#include <pty.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

struct ForkedChild {
  pid_t pid = -1;
  // Whether the signal that ended the child left a core dump.
  bool core_dumped = false;

  // Starts `body` in a child whose fds 0, 1 and 2 are `input`, `output` and
  // `error`, with no other descriptor open; a terminal as input becomes its
  // controlling terminal, so that Ctrl-C typed on it is a SIGINT. The child ends
  // with exit status 0 when `body` returns, 99 when it throws.
  ForkedChild(int input, int output, std::function<void()> body, int error = 2) {
    pid = ::fork();
    if (pid == 0) {
      ::dup2(input, 0);
      ::dup2(output, 1);
      ::dup2(error, 2);
      ::close_range(3, ~0U, 0);
      if (::isatty(0)) {
        ::setsid();
        ::ioctl(0, TIOCSCTTY, 0);
      }
      try {
        body();
      } catch (...) {
        ::_exit(99);
      }
      ::_exit(0);
    }
  }

  // Waits for the child; its exit status, or -signal when a signal ended it.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
};

// Everything that can still be read from `fd` until its writers are gone.
inline std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(count));
  return text;
}

// A pseudo-terminal pair; the test types on and reads from `master`.
struct PseudoTerminal {
  int master = -1, slave = -1;
  PseudoTerminal() { ::openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~PseudoTerminal() {
    ::close(master);
    ::close(slave);
  }
};

// Waits up to a second for the code under test to turn the terminal's echo off.
inline bool wait_for_echo_off(int terminal) {
  for (int tries = 0; tries < 100; ++tries) {
    termios mode;
    ::tcgetattr(terminal, &mode);
    if (!(mode.c_lflag & ECHO)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
