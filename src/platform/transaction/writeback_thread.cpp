/*
 * Counts staged bytes on the caller's thread and passes a folder through mutex-guarded folder_ to
 * one worker, which writes back its file system.
 */
#include "platform/transaction/writeback_thread.hpp"

#include "platform/files/file_system.hpp"
#include "platform/transaction/file_ops.hpp"

namespace transaction {
namespace {

// With it, 1024 files of 4096 bytes reach the 8 MiB threshold.
constexpr std::size_t block_bytes = 4096;

}  // namespace

WritebackThread::~WritebackThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_one();
  thread_.join();
}

void WritebackThread::staged(const std::string& path, std::size_t bytes) {
  since_last_ += bytes + block_bytes;
  if (since_last_ < bytes_between) return;
  since_last_ = 0;
  {
    // A writeback that is running is followed by this one.
    std::lock_guard lock(mutex_);
    folder_ = file_system::parent_of(path);
  }
  // Runs that stay below the threshold start no thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
  asked_.notify_one();
}

void WritebackThread::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return stopping_ || !folder_.empty(); });
    // Checked first, so stopping drops a folder still waiting.
    if (stopping_) return;
    const std::string folder = std::move(folder_);
    // A moved-from string may keep its text, which would end the next wait at once.
    folder_.clear();
    // Unlocked so that staged() need not wait out the writeback.
    lock.unlock();
    file_ops::write_back_file_system(folder);
    lock.lock();
  }
}

}  // namespace transaction
