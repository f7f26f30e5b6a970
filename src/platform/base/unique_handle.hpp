#pragma once

#include <system_error>
#include <utility>

// A system handle owned by one object and released when it goes: a POSIX file
// descriptor, a Windows HANDLE, a block of Windows memory, a CNG object. It can
// be moved, not copied. `Traits` says what the handle is and how it is released:
//   using Handle = ...;                    the handle's type
//   static Handle invalid();               the value that owns nothing
//   static bool valid(Handle);             whether a value owns something
//   static std::error_code close(Handle);  releases a valid handle; what failed, if that did
template <class Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return Traits::valid(handle_); }

  // Gives the handle up, unreleased, to the caller.
  Handle release() { return std::exchange(handle_, Traits::invalid()); }

  // Releases the handle now, if there is one.
  void reset() {
    if (*this) Traits::close(handle_);
    handle_ = Traits::invalid();
  }

  // Releases the handle now and reports whether releasing it failed: closing a
  // file is where some file systems report a failed write.
  std::error_code close() { return *this ? Traits::close(release()) : std::error_code(); }

 private:
  Handle handle_ = Traits::invalid();
};
