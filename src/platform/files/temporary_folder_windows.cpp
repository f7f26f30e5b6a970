#include "platform/files/temporary_folder.hpp"

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/base/windows_text.hpp"

std::string TemporaryFolder::create() {
  // The user's own temporary folder, which other users cannot enter.
  wchar_t base[MAX_PATH + 1];
  DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH)
    throw Failure("não foi possível criar a pasta temporária", "GetTempPathW", last_system_error());
  for (unsigned attempt = 0;; ++attempt) {
    std::wstring path = std::wstring(base, length) + L"pulvane-installer-" + std::to_wstring(::GetCurrentProcessId()) +
                        L"-" + std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (::CreateDirectoryW(path.c_str(), nullptr)) return to_utf8(path);
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100)
      throw Failure("não foi possível criar a pasta temporária", to_utf8(path), last_system_error());
  }
}
