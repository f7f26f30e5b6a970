/*
 * Blocks SIGINT and starts a detached thread that waits for it and then calls end_run().
 */
#include "interruption.hpp"

#include <csignal>
#include <thread>

#include <pthread.h>

#include "failure.hpp"

namespace interruption {

void start_watch() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  // Threads started later inherit this mask; one started earlier could still take SIGINT with its
  // default action.
  if (int error = ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr); error != 0)
    throw Failure("não foi possível bloquear o sinal", "SIGINT", std::error_code(error, std::generic_category()));

  std::thread([interrupt] {
    int signal_number = 0;
    while (::sigwait(&interrupt, &signal_number) != 0) {
    }
    end_run();
  }).detach();
}

}  // namespace interruption
