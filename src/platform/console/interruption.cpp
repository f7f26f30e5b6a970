#include "platform/console/interruption.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/console/console.hpp"
#include "platform/console/interruption_system.hpp"
#include "platform/process/process.hpp"

namespace interruption {
namespace {

// Held by every critical section, and taken for good by the ending run.
std::recursive_mutex critical_mutex;
// Only the first of the ending paths (Ctrl-C, the end of input, a termination) goes on.
std::mutex ending_mutex;

std::mutex cleanups_mutex;
std::vector<const std::function<void()>*> cleanups;

// Waits for a running critical section, keeps any other from starting, and
// runs the registered cleanups, newest first.
void finish_pending_work() {
  ending_mutex.lock();
  critical_mutex.lock();
  std::lock_guard lock(cleanups_mutex);
  for (auto action = cleanups.rbegin(); action != cleanups.rend(); ++action) (**action)();
}

}  // namespace

void end_run() {
  finish_pending_work();
  try {
    console::write_line("");
    console::write_line("Execução interrompida pelo usuário. Finalizando...");
  } catch (...) {
    // The output is gone; the run still ends as interrupted.
  }
  process::end(0);
}

void end_terminated(int cause) {
  finish_pending_work();
  system::end_as(cause);
}

CriticalSection::CriticalSection() { critical_mutex.lock(); }
CriticalSection::~CriticalSection() { critical_mutex.unlock(); }

Cleanup::Cleanup(std::function<void()> action) : action_(std::move(action)) {
  std::lock_guard lock(cleanups_mutex);
  cleanups.push_back(&action_);
}

Cleanup::~Cleanup() {
  std::lock_guard lock(cleanups_mutex);
  cleanups.erase(std::find(cleanups.begin(), cleanups.end(), &action_));
}

}  // namespace interruption
