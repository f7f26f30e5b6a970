#include "platform/process/interruption.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process/interruption_system.hpp"
#include "platform/process/process.hpp"

namespace interruption {
namespace {

// The critical sections running: those of several threads run together, and
// the ending run waits until none but its own thread's is left, after which
// none starts again.
std::mutex critical_mutex;
std::condition_variable critical_changed;
std::size_t critical_threads = 0;
bool critical_closed = false;
// The ending run's thread, whose cleanups may enter critical sections still.
std::thread::id critical_closer;
// How deep the calling thread is in critical sections.
thread_local unsigned critical_depth = 0;

// Waits until no other thread is inside a critical section, and keeps any
// from starting again.
void close_critical_sections() {
  std::unique_lock lock(critical_mutex);
  critical_closed = true;
  critical_closer = std::this_thread::get_id();
  const std::size_t own = critical_depth > 0 ? 1 : 0;
  critical_changed.wait(lock, [own] { return critical_threads == own; });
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
  std::unique_lock lock(critical_mutex);
  // Once the run is ending, a section would start after its cleanups: never.
  critical_changed.wait(lock, [] { return !critical_closed || critical_closer == std::this_thread::get_id(); });
  ++critical_threads;
}

CriticalSection::~CriticalSection() {
  if (--critical_depth > 0) return;
  std::lock_guard lock(critical_mutex);
  --critical_threads;
  critical_changed.notify_all();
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
