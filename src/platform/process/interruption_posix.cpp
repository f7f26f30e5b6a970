#include "platform/process/interruption.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "platform/base/failure.hpp"
#include "platform/process/interruption_system.hpp"

namespace interruption {
namespace {

// settle() asks the watcher, with a SIGUSR1, to confirm that no SIGINT is
// waiting; these count the questions asked and answered.
std::mutex settle_mutex;
std::condition_variable settle_answered;
std::uint64_t settle_asked = 0;
std::uint64_t settle_confirmed = 0;
bool watching = false;
// The signal that the run is ending by, once end_as() has begun.
std::atomic<int> ending_signal{0};

// A hang-up (the ssh session dropped), a termination, a quit.
constexpr int termination_signals[] = {SIGHUP, SIGTERM, SIGQUIT};

sigset_t watched_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  for (int signal_number : termination_signals) sigaddset(&signals, signal_number);
  return signals;
}

[[noreturn]] void watch(sigset_t signals) {
  for (;;) {
    int signal_number = 0;
    if (::sigwait(&signals, &signal_number) != 0) continue;
    // The run is ending by a signal already, its cleanups done. An emulator
    // (qemu's user mode) sends that signal to the whole process rather than
    // to the thread that raised it, and this wait can take it: the process
    // ends by it from here, as it would have there.
    if (const int cause = ending_signal.load(); cause != 0) system::end_as(cause);
    if (signal_number == SIGINT) end_run();
    if (signal_number != SIGUSR1) end_terminated(signal_number);
    std::lock_guard lock(settle_mutex);
    settle_confirmed = settle_asked;
    settle_answered.notify_all();
  }
}

}  // namespace

namespace system {

void end_as(int cause) {
  ending_signal.store(cause);
  // The memory holds the answers, the SNMP password among them: a SIGQUIT
  // must not leave them in a core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  // The signal was taken by sigwait; sent again, unblocked and with its
  // default action, it ends the process as it would have at first.
  std::signal(cause, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, cause);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(cause);
  ::_exit(128 + cause);
}

}  // namespace system

void start_watch(std::function<void()> tell_interrupted) {
  system::tell_when_interrupted(std::move(tell_interrupted));
  sigset_t signals = watched_signals();
  if (int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0)
    throw Failure("não foi possível bloquear os sinais", "SIGINT, SIGHUP, SIGTERM, SIGQUIT",
                  std::error_code(error, std::generic_category()));
  std::thread(watch, signals).detach();
  std::lock_guard lock(settle_mutex);
  watching = true;
}

void end_hung_up() { end_terminated(SIGHUP); }

void settle() {
  std::unique_lock lock(settle_mutex);
  if (!watching) return;
  std::uint64_t question = ++settle_asked;
  // Linux hands out pending signals lowest number first, so a SIGINT raised
  // before this SIGUSR1 reaches the watcher first, and the run ends there.
  ::kill(::getpid(), SIGUSR1);
  settle_answered.wait(lock, [question] { return settle_confirmed >= question; });
}

}  // namespace interruption
