#pragma once

// Small pieces shared by the Windows file layers: whole writes, times, the
// folder of a path, new names in a numbered series and the file that a link
// leads to.

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

#include "platform/base/io_piece.hpp"
#include "platform/base/last_error.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/files/unique_name.hpp"

namespace windows_file {

// What a directory search of FindFirstFileW is and how it is closed, for UniqueHandle.
struct SearchTraits {
  using Handle = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE search) { return search != INVALID_HANDLE_VALUE; }
  static std::error_code close(HANDLE search) { return ::FindClose(search) ? std::error_code() : last_system_error(); }
};

// Whether a failure says that nothing is at a path.
inline bool is_absence(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Writes all of `data`.
inline std::error_code write_all(HANDLE file, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD piece = io_piece(size);
    DWORD written = 0;
    if (!::WriteFile(file, bytes, piece, &written, nullptr)) return last_system_error();
    bytes += written;
    size -= written;
  }
  return {};
}

// A Unix time as a FILETIME (100-nanosecond steps since 1601).
inline FILETIME to_filetime(std::int64_t seconds, std::uint32_t nanoseconds) {
  const std::uint64_t steps =
      static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL + nanoseconds / 100;
  return {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}

// The folder part of `path` ("." for a bare name); either slash separates.
inline std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

// The last name that create_numbered tried, and what failed there when
// nothing was made.
struct NumberedName {
  std::wstring name;
  std::error_code failure;
};

// Makes something new under the first free name of a series: `stem`, then the
// process's number, the clock's milliseconds and the attempt's number, joined
// by hyphens. `create(name)` makes it there and says whether it did; when it
// did not, GetLastError says why, and after `name_taken`, the error of a name
// already in use, the next name is tried.
template <class Create>
NumberedName create_numbered(const std::wstring& stem, DWORD name_taken, Create create) {
  NumberedName result;
  unique_name::create_first_free([&](unsigned attempt) {
    result.name = stem + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64()) + L"-" +
                  std::to_wstring(attempt);
    result.failure = create(result.name) ? std::error_code() : last_system_error();
    if (!result.failure) return unique_name::Attempt::created;
    return result.failure.value() == static_cast<int>(name_taken) ? unique_name::Attempt::name_taken
                                                                  : unique_name::Attempt::failed;
  });
  return result;
}

// Sets `final_path` to the file that `path` finally names: where it is a
// symbolic link, the file that the link leads to; otherwise `path` itself,
// which may not exist.
inline std::error_code final_target(const std::wstring& path, std::wstring& final_path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    final_path = path;
    return {};
  }
  WindowsHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_system_error();
  final_path.assign(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(file.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                               FILE_NAME_NORMALIZED);
    if (length == 0) return last_system_error();
    if (length < final_path.size()) {
      final_path.resize(length);
      return {};
    }
    final_path.resize(length + 1);
  }
}

}  // namespace windows_file
