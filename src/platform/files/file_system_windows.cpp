#include "platform/files/file_system.hpp"

#include "platform/base/failure.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"

namespace file_system {

bool exists(const std::string& path) {
  // Opening follows links; no access is asked, so only existence matters.
  WindowsHandle file(::CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(file);
}

void create_directories(const std::string& path) {
  // Every prefix that ends before a separator, then the whole path; a prefix
  // such as the drive cannot be made and needs not be.
  std::error_code last_failure;
  for (std::size_t end = path.find_first_of("\\/", 1);; end = path.find_first_of("\\/", end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!::CreateDirectoryW(to_wide(prefix).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      last_failure = last_system_error();
    if (end == std::string::npos) break;
  }
  DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw Failure("não foi possível criar o diretório", path,
                  last_failure ? last_failure : std::make_error_code(std::errc::not_a_directory));
}

std::optional<std::string> read_file(const std::string& path) {
  WindowsHandle file(::CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw Failure("não foi possível ler o arquivo", path, last_system_error());
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr))
      throw Failure("não foi possível ler o arquivo", path, last_system_error());
    if (count == 0) return content;
    content.append(buffer, count);
  }
}

}  // namespace file_system
