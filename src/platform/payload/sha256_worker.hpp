#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/base/non_copyable.hpp"
#include "platform/crypto/crypto.hpp"

// SHA-256 computed on a thread of its own, so that hashing a piece of data
// overlaps whatever the caller does with the same piece next.
class Sha256Worker : NonCopyable {
 public:
  Sha256Worker();
  ~Sha256Worker();

  // Waits until the piece given before is hashed, then starts on this one. The
  // caller leaves `data` unchanged until its next call to add or finish.
  void add(const void* data, std::size_t size);

  // The digest of everything added, once all of it is hashed.
  crypto::Sha256Digest finish();

 private:
  void work();
  // Waits until no piece is being hashed; passes on the worker's failure.
  void wait_idle(std::unique_lock<std::mutex>& lock);

  crypto::Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const void* data_ = nullptr;
  std::size_t size_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};
