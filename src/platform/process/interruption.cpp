#include "platform/process/interruption.hpp"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process/interruption_system.hpp"
#include "platform/process/process.hpp"

namespace interruption {
namespace {

// The critical sections running: those of several threads run together, and
// the ending run waits until none but its own thread's is left, after which
// none starts again (but on the ending thread, whose cleanups may need one).
// A section counts itself first and looks for the end after, and the end is
// marked first and the sections counted after, so that of a section starting
// and the run ending at once, one always sees the other.
std::atomic<std::size_t> critical_threads{0};
std::atomic<bool> critical_closed{false};
std::atomic<std::thread::id> critical_closer;
// How deep the calling thread is in critical sections.
thread_local unsigned critical_depth = 0;

// Waits until no other thread is inside a critical section, and keeps any
// from starting again.
void close_critical_sections() {
  critical_closer = std::this_thread::get_id();
  critical_closed = true;
  const std::size_t own = critical_depth > 0 ? 1 : 0;
  // A critical section is short, and the run ends once: a poll is enough.
  while (critical_threads != own) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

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
  close_critical_sections();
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
  close_critical_sections();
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

CriticalSection::CriticalSection() {
  if (critical_depth++ > 0) return;
  ++critical_threads;
  if (critical_closed && critical_closer.load() != std::this_thread::get_id()) {
    // The run is ending: a section would start after its cleanups. Never.
    --critical_threads;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

CriticalSection::~CriticalSection() {
  if (--critical_depth == 0) --critical_threads;
}

Cleanup::Cleanup(std::function<void()> action) : action_(std::move(action)) {
  std::lock_guard lock(cleanups_mutex);
  cleanups.push_back(&action_);
}

Cleanup::~Cleanup() {
  std::lock_guard lock(cleanups_mutex);
  cleanups.erase(std::find(cleanups.begin(), cleanups.end(), &action_));
}

}  // namespace interruption
