#include "platform/process/process.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/base/non_copyable.hpp"
#include "platform/console/interruption.hpp"

extern char** environ;

namespace process {
namespace {

// posix_spawn's attributes and file actions, released on every way out.
struct SpawnSetup : private NonCopyable {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t file_actions;

  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&file_actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&file_actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

int run(const std::string& program, const std::vector<std::string>& arguments, ErrorStream error_stream,
        WhenRunEnds when_run_ends) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The installer blocks SIGINT and ignores SIGPIPE; the child must not inherit either.
  SpawnSetup setup;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error_stream == ErrorStream::discarded)
    posix_spawn_file_actions_addopen(&setup.file_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  pid_t child;
  if (int error = ::posix_spawnp(&child, program.c_str(), &setup.file_actions, &setup.attributes, argv.data(), environ);
      error != 0)
    throw Failure("não foi possível iniciar o comando", describe_command(program, arguments),
                  std::error_code(error, std::generic_category()));

  // A run that is ended meanwhile waits for the command before it lets the
  // installation lock go: a second installer must not start beside it. The
  // child is waited for without being reaped, which stays this thread's.
  interruption::Cleanup wait_for_command([child, when_run_ends] {
    if (when_run_ends == WhenRunEnds::leave_child) return;
    siginfo_t info;
    while (::waitid(P_PID, child, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  });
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
