#pragma once

#include <windows.h>

#include "platform/base/last_error.hpp"
#include "platform/base/unique_handle.hpp"

// What a Windows HANDLE that CloseHandle releases is (a file, a process, a
// thread): Windows calls answer either null or INVALID_HANDLE_VALUE for none.
struct WindowsHandleTraits {
  using Handle = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static std::error_code close(HANDLE handle) { return ::CloseHandle(handle) ? std::error_code() : last_system_error(); }
};

// A HANDLE closed when it goes out of scope.
using WindowsHandle = UniqueHandle<WindowsHandleTraits>;

// What memory that a Windows call allocated for the caller to release with
// LocalFree is, held as a `Pointer`.
template <class Pointer>
struct LocalMemoryTraits {
  using Handle = Pointer;
  static Pointer invalid() { return nullptr; }
  static bool valid(Pointer memory) { return memory != nullptr; }
  static std::error_code close(Pointer memory) { return ::LocalFree(memory) ? last_system_error() : std::error_code(); }
};

// Memory from a Windows call, released with LocalFree when it goes out of scope.
template <class Pointer>
using LocalMemory = UniqueHandle<LocalMemoryTraits<Pointer>>;
