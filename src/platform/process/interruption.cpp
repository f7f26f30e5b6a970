#include "platform/process/interruption.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/process/interruption_system.hpp"
#include "platform/process/process.hpp"

namespace interruption {
namespace {

// Held by every critical section, and taken for good by the ending run.
std::recursive_mutex critical_mutex;
// Only the first of the ending paths (Ctrl-C, the end of input, a termination,
// a failure) goes on.
std::timed_mutex ending_mutex;

std::mutex cleanups_mutex;
std::vector<const std::function<void()>*> cleanups;

// What the user is told when Ctrl-C ends the run; set once, before any other thread.
std::function<void()> tell_interrupted;

// Runs the registered cleanups, newest first.
void run_cleanups() {
  std::lock_guard lock(cleanups_mutex);
  for (auto action = cleanups.rbegin(); action != cleanups.rend(); ++action) (**action)();
}

// Waits for a running critical section, keeps any other from starting, and
// runs the registered cleanups.
void finish_pending_work() {
  ending_mutex.lock();
  critical_mutex.lock();
  run_cleanups();
}

}  // namespace

void system::tell_when_interrupted(std::function<void()> tell) { tell_interrupted = std::move(tell); }

void end_run() {
  finish_pending_work();
  if (tell_interrupted) tell_interrupted();
  process::end(0);
}

void end_with_status(int status, const std::function<void()>& report) {
  // Another path that is ending the run ends it. Should it never get there
  // (it waits for a critical section that this thread holds, as a failure
  // that ends the program without unwinding leaves it), this one goes on.
  (void)ending_mutex.try_lock_for(std::chrono::seconds(10));
  critical_mutex.lock();
  run_cleanups();
  try {
    report();
  } catch (...) {
    // Nowhere left to report it; the run still ends with its status.
  }
  process::end(status);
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
