/*
 * Makes the folder for TemporaryFolder under the path that GetTempPathW gives; CreateDirectoryW
 * fails on an existing name, so the folder returned is new.
 */
#include "platform/files/temporary_folder.hpp"

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/files/windows_file.hpp"

std::string TemporaryFolder::create() {
  // The user's own temporary folder, which other users cannot enter.
  wchar_t base[MAX_PATH + 1];
  DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
  // When the buffer is too small, the result is the size needed, not a length, and `base` holds no
  // usable path.
  if (length == 0 || length > MAX_PATH)
    throw Failure("não foi possível criar a pasta temporária", "GetTempPathW", last_system_error());
  const auto folder = windows_file::create_numbered(
      std::wstring(base, length) + L"pulvane-installer-", ERROR_ALREADY_EXISTS,
      [](const std::wstring& path) { return ::CreateDirectoryW(path.c_str(), nullptr) != FALSE; });
  if (folder.failure) throw Failure("não foi possível criar a pasta temporária", to_utf8(folder.name), folder.failure);
  return to_utf8(folder.name);
}
