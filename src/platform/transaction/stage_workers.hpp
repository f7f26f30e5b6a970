#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/non_copyable.hpp"

namespace transaction {

// Threads that write staged files while the caller goes on reading the
// payload. Each job has a key (its target's path, hashed), and the jobs of
// one key run on one thread in the order posted, so a later staging of a path
// never runs before an earlier one. The bytes of the jobs waiting are bounded:
// post() waits while they would be exceeded. Threads start as the first jobs
// come, so that a transaction of a few files starts none it does not need.
class StageWorkers : NonCopyable {
 public:
  using Job = std::function<void()>;

  // At most `threads` threads; with none, post() runs each job at once on the
  // caller's thread. `most_waiting_bytes` bounds what waits (a larger job still
  // goes when nothing else waits).
  StageWorkers(unsigned threads, std::size_t most_waiting_bytes);
  // Drops the jobs not yet begun, waits for those running, ends the threads.
  ~StageWorkers();

  // Runs `job`, which weighs `bytes` and must not throw, on the thread of `key`.
  void post(std::size_t key, std::size_t bytes, Job job);

  // Waits until every job posted has run.
  void wait();

  // Drops the jobs not yet begun and waits for those running.
  void cancel();

  // How many threads it may start; none where post() runs each job itself.
  unsigned threads() const { return most_threads_; }

 private:
  struct Waiting {
    Job job;
    std::size_t bytes;
  };
  // One thread's jobs, and whether it is running one or waiting for one.
  struct Worker {
    std::deque<Waiting> queue;
    bool busy = false, asleep = false;
    std::condition_variable work_came;
  };
  void serve(std::size_t index);
  bool idle() const;
  // Wakes every sleeping thread that has jobs (the mutex held).
  void wake_all();

  const unsigned most_threads_;
  const std::size_t most_waiting_bytes_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  // Told when a job is done, where someone waits (waiters_) for room or for all.
  std::condition_variable work_done_;
  std::size_t waiters_ = 0;
  std::size_t waiting_bytes_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// How many threads stage files: one for each processor that the run may use,
// up to four (more gain nothing where one thread reads the archive), and at
// least one.
unsigned staging_threads();

}  // namespace transaction
