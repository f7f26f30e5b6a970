#include "platform/console/interruption.hpp"

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "platform/base/failure.hpp"

namespace interruption {
namespace {

// settle() asks the watcher, with a SIGUSR1, to confirm that no SIGINT is
// waiting; these count the questions asked and answered.
std::mutex settle_mutex;
std::condition_variable settle_answered;
std::uint64_t settle_asked = 0;
std::uint64_t settle_confirmed = 0;
bool watching = false;

sigset_t watched_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  return signals;
}

[[noreturn]] void watch(sigset_t signals) {
  for (;;) {
    int signal_number = 0;
    if (::sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number == SIGINT) end_run();
    std::lock_guard lock(settle_mutex);
    settle_confirmed = settle_asked;
    settle_answered.notify_all();
  }
}

}  // namespace

void start_watch() {
  sigset_t signals = watched_signals();
  if (int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0)
    throw Failure("não foi possível bloquear o sinal", "SIGINT", std::error_code(error, std::generic_category()));
  std::thread(watch, signals).detach();
  std::lock_guard lock(settle_mutex);
  watching = true;
}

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
