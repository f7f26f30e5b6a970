/*
 * Hashes pieces on a second thread, one at a time and in the order given. add() hands over a
 * pointer and sets busy_; work() hashes without holding the lock and then clears the flag, which
 * wakes wait_idle().
 */
#include "platform/payload/sha256_worker.hpp"

Sha256Worker::Sha256Worker() : thread_([this] { work(); }) {}

Sha256Worker::~Sha256Worker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Sha256Worker::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    // A piece handed over before stopping_ was set is still hashed first.
    if (!busy_) return;
    lock.unlock();
    // An exception that left the thread would end the process, so it is kept for wait_idle().
    try {
      hash_.update(data_, size_);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      lock.unlock();
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void Sha256Worker::wait_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !busy_; });
  if (failure_) std::rethrow_exception(failure_);
}

void Sha256Worker::add(const void* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  wait_idle(lock);
  data_ = data;
  size_ = size;
  busy_ = true;
  changed_.notify_all();
}

crypto::Sha256Digest Sha256Worker::finish() {
  std::unique_lock lock(mutex_);
  wait_idle(lock);
  return hash_.finish();
}
