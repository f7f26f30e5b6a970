#include "platform/files/file_system.hpp"

#include "platform/base/failure.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/files/windows_file.hpp"

namespace file_system {
namespace {

// Whether GetLastError says that nothing is at a path: the file or a folder on its way is missing.
bool nothing_there() { return windows_file::is_absence(::GetLastError()); }

}  // namespace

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
    if (nothing_there()) return std::nullopt;
    throw Failure("não foi possível ler o arquivo", path, last_system_error());
  }
  // A pipe or a character device would keep ReadFile waiting for data.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK)
    throw Failure("não foi possível ler o arquivo", path, "não é um arquivo comum");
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

PathKind kind_of(const std::string& path) {
  const std::wstring wide = to_wide(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (nothing_there()) return {Kind::absent, {}};
    return {Kind::absent, last_system_error()};
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // The attributes are the link's own: those of what it leads to come
    // through a handle that asks for no access.
    WindowsHandle file(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
      if (nothing_there()) return {Kind::absent, {}};
      return {Kind::absent, last_system_error()};
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(file.get(), &information)) return {Kind::absent, last_system_error()};
    attributes = information.dwFileAttributes;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {Kind::directory, {}};
  if (attributes & FILE_ATTRIBUTE_DEVICE) return {Kind::device, {}};
  return {Kind::regular_file, {}};
}

NearestDirectory nearest_directory(const std::string& path) {
  for (std::string current = path;;) {
    const DWORD attributes = ::GetFileAttributesW(to_wide(current).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {current, {}};
      return {current, std::make_error_code(std::errc::not_a_directory)};
    }
    if (!nothing_there()) return {current, last_system_error()};
    const std::string parent = parent_of(current);
    if (parent == current) return {current, std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())};
    current = parent;
  }
}

std::error_code writable_directory(const std::string& path) {
  // Windows has no question for it that covers permissions and write-protected
  // media alike: a hidden file is made there, which goes when its handle
  // closes, also when the process ends first.
  std::wstring folder = to_wide(path);
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  WindowsHandle probe;
  const auto made = windows_file::create_numbered(folder + L".write-check-", ERROR_FILE_EXISTS,
                                                  [&](const std::wstring& name) {
    probe = WindowsHandle(::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                        nullptr));
    return static_cast<bool>(probe);
  });
  return made.failure;
}

std::string parent_of(const std::string& path) {
  std::string parent = windows_file::parent_of(path);
  // "C:" alone is the drive's current folder, not its root.
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  return parent;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('\\') || folder.ends_with('/') ? folder + name : folder + "\\" + name;
}

}  // namespace file_system
