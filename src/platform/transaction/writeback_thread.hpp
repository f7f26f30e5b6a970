#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/non_copyable.hpp"

namespace transaction {

// Writes back the file system of the small files being staged, on a thread
// of its own, once every few megabytes of them. A small file written back
// alone by its staging thread (NewFile::start_writeback) costs the disk a
// request of its own and the processor nearly as much as writing it; the
// file system's own writeback merges many files into a few requests. The
// staging never waits for it, and the flush before the journal still makes
// everything durable; one writeback runs at a time.
class WritebackThread : NonCopyable {
 public:
  // What the small files staged between two writebacks weigh, each counting
  // a block besides its bytes.
  static constexpr std::size_t bytes_between = 8 << 20;

  // Waits for a writeback that is running.
  ~WritebackThread();

  // Counts a small file of `bytes` staged at `path`, and asks for a
  // writeback of its file system once enough are. On the caller's thread only.
  void staged(const std::string& path, std::size_t bytes);

 private:
  void serve();

  std::size_t since_last_ = 0;
  std::mutex mutex_;
  std::condition_variable asked_;
  // The folder whose file system is to be written back; empty when none is asked.
  std::string folder_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace transaction
