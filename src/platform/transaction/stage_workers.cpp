#include "platform/transaction/stage_workers.hpp"

#include <algorithm>
#include <utility>

#include "platform/base/host_system.hpp"

namespace transaction {
namespace {

// How many jobs wait for a sleeping thread before it is woken, and how many
// it takes at once.
constexpr std::size_t jobs_per_wake = 16;
constexpr std::size_t jobs_per_batch = 16;

}  // namespace

StageWorkers::StageWorkers(unsigned threads, std::size_t most_waiting_bytes)
    : most_threads_(threads), most_waiting_bytes_(most_waiting_bytes) {
  for (unsigned index = 0; index < threads; ++index) workers_.push_back(std::make_unique<Worker>());
}

StageWorkers::~StageWorkers() {
  cancel();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& worker : workers_) worker->work_came.notify_one();
  for (auto& thread : threads_) thread.join();
}

void StageWorkers::post(std::size_t key, std::size_t bytes, Job job) {
  if (most_threads_ == 0) return job();
  Worker& worker = *workers_[key % most_threads_];
  std::unique_lock lock(mutex_);
  if (waiting_bytes_ > 0 && waiting_bytes_ + bytes > most_waiting_bytes_) {
    wake_all();
    ++waiters_;
    work_done_.wait(lock, [&] { return waiting_bytes_ == 0 || waiting_bytes_ + bytes <= most_waiting_bytes_; });
    --waiters_;
  }
  worker.queue.push_back({std::move(job), bytes});
  waiting_bytes_ += bytes;
  // Threads are started in order, so the thread of `worker` is there once this many are.
  const std::size_t index = key % most_threads_;
  while (threads_.size() <= index) threads_.emplace_back([this, started = threads_.size()] { serve(started); });
  // A thread that waits for work is woken once a few jobs are there for it,
  // not for each: waking costs as much as a small job.
  const bool wake = worker.asleep && (worker.queue.size() >= jobs_per_wake || waiting_bytes_ >= most_waiting_bytes_ / 2);
  lock.unlock();
  if (wake) worker.work_came.notify_one();
}

void StageWorkers::wake_all() {
  for (auto& worker : workers_)
    if (worker->asleep && !worker->queue.empty()) worker->work_came.notify_one();
}

bool StageWorkers::idle() const {
  return std::all_of(workers_.begin(), workers_.end(),
                     [](const auto& worker) { return worker->queue.empty() && !worker->busy; });
}

void StageWorkers::wait() {
  std::unique_lock lock(mutex_);
  wake_all();
  ++waiters_;
  work_done_.wait(lock, [&] { return idle(); });
  --waiters_;
}

void StageWorkers::cancel() {
  {
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) {
      for (const auto& waiting : worker->queue) waiting_bytes_ -= waiting.bytes;
      worker->queue.clear();
    }
  }
  wait();
}

void StageWorkers::serve(std::size_t index) {
  Worker& worker = *workers_[index];
  std::vector<Waiting> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (worker.queue.empty() && !stopping_) {
      worker.asleep = true;
      worker.work_came.wait(lock);
      worker.asleep = false;
    }
    if (worker.queue.empty()) return;
    // A few jobs at a time, so that the lock is taken once for them.
    while (!worker.queue.empty() && batch.size() < jobs_per_batch) {
      batch.push_back(std::move(worker.queue.front()));
      worker.queue.pop_front();
    }
    worker.busy = true;
    lock.unlock();
    std::size_t bytes = 0;
    for (Waiting& next : batch) {
      next.job();
      bytes += next.bytes;
    }
    batch.clear();
    lock.lock();
    worker.busy = false;
    waiting_bytes_ -= bytes;
    if (waiters_ > 0) work_done_.notify_all();
  }
}

unsigned staging_threads() { return std::clamp(host_system::usable_cpus(), 1u, 4u); }

}  // namespace transaction
