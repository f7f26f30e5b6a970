#include "platform/process/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/process/interruption.hpp"

extern char** environ;

namespace process {
namespace {

// Where the program may be: itself where its name has a slash, else in each
// folder of PATH (the C library's default one where PATH is unset), in order.
std::vector<std::string> candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/bin:/usr/bin";
  std::vector<std::string> found;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    // An empty entry is the working directory.
    const std::string folder = folders.substr(start, end - start);
    found.push_back((folder.empty() ? "." : folder) + "/" + program);
    if (end == folders.size()) return found;
    start = end + 1;
  }
}

// The child's side of a start: its signals as a new program's, the error
// stream discarded if asked, then the program, as execvp finds it but without
// its fallback of running a file that is no program through the shell (a
// setup command that is not a program fails, as with posix_spawnp). Only
// calls that are safe between fork and exec. What failed goes to `report` as
// an errno value.
[[noreturn]] void start_in_child(const std::vector<std::string>& paths, char* const* argv, ErrorStream error_stream,
                                 int report) {
  // Every handler back to the default before the mask opens, so that no
  // signal pending from the installer reaches one of its handlers here.
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (error_stream == ErrorStream::discarded) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) error = errno;
    if (null > STDERR_FILENO) ::close(null);
  }
  bool denied = false;
  for (const auto& path : paths) {
    if (error != 0) break;
    ::execve(path.c_str(), argv, environ);
    // A folder that does not hold it, or cannot be searched: the next one.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
      denied = denied || errno == EACCES;
      continue;
    }
    error = errno;
  }
  if (error == 0) error = denied ? EACCES : ENOENT;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts `program` with `arguments`. The child tells through a pipe that closes at
// its exec whether the exec failed, and why: posix_spawn's own report does
// not reach the parent where its child is a plain fork (qemu's user mode
// runs the ARM builds' tests so), and the program would seem to start and
// end with status 127.
pid_t start(const std::string& program, const std::vector<std::string>& arguments, ErrorStream error_stream) {
  const auto cannot_start = [&](std::error_code error) {
    return Failure("não foi possível iniciar o comando", describe_command(program, arguments), error);
  };
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw cannot_start(last_system_error());
  UniqueFd reading(ends[0]), writing(ends[1]);
  const std::vector<std::string> paths = candidates(program);
  // Every signal held from the fork until the child has its handlers back to
  // the defaults: none may run one of the installer's handlers in the child.
  sigset_t all, earlier;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &earlier);
  pid_t child = ::fork();
  if (child == 0) start_in_child(paths, argv.data(), error_stream, writing.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
  if (child < 0) throw cannot_start(std::error_code(fork_error, std::generic_category()));
  writing.reset();
  int error = 0;
  ssize_t got;
  while ((got = ::read(reading.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw cannot_start(std::error_code(error, std::generic_category()));
  }
  return child;
}

}  // namespace

int run(const std::string& program, const std::vector<std::string>& arguments, ErrorStream error_stream,
        WhenRunEnds when_run_ends) {
  // A run that is ended meanwhile waits for the command before it lets the
  // installation lock go: a second installer must not start beside it. The
  // child is waited for without being reaped, which stays this thread's. The
  // start is a critical section, so that an end that comes while the command
  // starts finds it started and waits for it too.
  pid_t child = -1;
  interruption::Cleanup wait_for_command([&child, when_run_ends] {
    if (when_run_ends == WhenRunEnds::leave_child || child < 0) return;
    siginfo_t info;
    while (::waitid(P_PID, child, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  });
  {
    interruption::CriticalSection starting;
    // The installer blocks SIGINT and ignores SIGPIPE; the child does neither.
    child = start(program, arguments, error_stream);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      throw Failure("não foi possível aguardar o comando", describe_command(program, arguments), last_system_error());
  }
  interruption::settle();
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void set_working_directory(const std::string& directory) {
  if (::chdir(directory.c_str()) != 0)
    throw Failure("não foi possível entrar no diretório", directory, last_system_error());
}

std::string own_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) throw Failure("não foi possível ler o caminho do programa", "/proc/self/exe", last_system_error());
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file)
    throw Failure("não foi possível ler os argumentos do programa", "/proc/self/cmdline", last_system_error());
  std::string text(std::istreambuf_iterator<char>(file), {});

  std::vector<std::string> arguments;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.emplace_back(text, start, end - start);
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

void end(int status) { ::_exit(status); }

}  // namespace process
