#include "platform/files/file_copy.hpp"

#include "platform/base/last_error.hpp"
#include "platform/base/unique_handle.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/files/file_copy_walk.hpp"
#include "platform/files/windows_file.hpp"

namespace file_copy {
namespace {

// What a directory search of FindFirstFileW is and how it is closed.
struct SearchTraits {
  using Handle = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE search) { return search != INVALID_HANDLE_VALUE; }
  static std::error_code close(HANDLE search) { return ::FindClose(search) ? std::error_code() : last_system_error(); }
};

// Opens `path` for reading, following links; directories too.
WindowsHandle open_for_reading(const std::wstring& path) {
  return WindowsHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The walk's primitives on Windows: every entry is reached by its whole path.
struct WindowsTree {
  // A path names a directory well enough here; an open one holds nothing more.
  struct Folder {};

  // What a path leads to, links followed: its attributes, times and identity,
  // and the entry itself, open for reading until it has been copied.
  struct Status {
    BY_HANDLE_FILE_INFORMATION information;
    WindowsHandle file;
  };

  static EntryKind kind_of(const Status& status) {
    return (status.information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
  }

  static DirectoryIdentity identity_of(const Status& status) {
    return {status.information.dwVolumeSerialNumber,
            std::uint64_t{status.information.nFileIndexHigh} << 32 | status.information.nFileIndexLow};
  }

  std::error_code status(const Folder*, const std::string&, const std::string& path, Status& status) {
    status.file = open_for_reading(to_wide(path));
    if (!status.file || !::GetFileInformationByHandle(status.file.get(), &status.information))
      return last_system_error();
    return {};
  }

  // The directory is listed by its path: the handle that read its status is
  // not needed for that.
  std::error_code open_source(const Folder*, const std::string&, const std::string&, Status& status, Folder&) {
    status.file.reset();
    return {};
  }

  template <class Visit>
  std::error_code list(Folder&, const std::string& path, Visit&& visit) {
    WIN32_FIND_DATAW item;
    UniqueHandle<SearchTraits> search(::FindFirstFileW((to_wide(path) + L"\\*").c_str(), &item));
    if (!search) return last_system_error();
    do {
      const std::wstring name = item.cFileName;
      if (name == L"." || name == L"..") continue;
      visit(to_utf8(name));
    } while (::FindNextFileW(search.get(), &item));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return last_system_error();
    return {};
  }

  std::error_code make_target(const Folder*, const std::string&, const std::string& path) {
    if (!::CreateDirectoryW(to_wide(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return last_system_error();
    return {};
  }

  std::error_code open_target(const Folder*, const std::string&, const std::string&, Folder&) { return {}; }

  std::error_code copy_file(Folder&, Folder&, const std::string&, const std::string&, const std::string& target_path,
                            const Status& status) {
    // In place: an existing file is opened, emptied and rewritten, not replaced.
    WindowsHandle target(::CreateFileW(to_wide(target_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target || !::SetEndOfFile(target.get())) return last_system_error();
    if (auto error = windows_file::copy_contents(status.file.get(), target.get())) return error;
    target.reset();
    Folder folder;
    return take_status(folder, target_path, status);
  }

  // Gives the target the source's times and read-only attribute.
  std::error_code take_status(Folder&, const std::string& target_path, const Status& status) {
    const std::wstring target = to_wide(target_path);
    WindowsHandle file(::CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file ||
        !::SetFileTime(file.get(), nullptr, &status.information.ftLastAccessTime, &status.information.ftLastWriteTime))
      return last_system_error();
    file.reset();
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_system_error();
    attributes = (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) |
                 (status.information.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    if (!::SetFileAttributesW(target.c_str(), attributes)) return last_system_error();
    return {};
  }
};

}  // namespace

std::vector<std::string> merge_tree(const std::string& source, const std::string& target) {
  WindowsTree tree;
  return MergeWalk<WindowsTree>(tree).run(source, target);
}

}  // namespace file_copy
