#include "platform/files/file_copy.hpp"

#include "platform/base/last_error.hpp"
#include "platform/base/unique_handle.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/files/file_copy_walk.hpp"
#include "platform/files/windows_file.hpp"

namespace file_copy {
namespace {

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

  // A staged file: its hidden name beside its target (empty until it is made
  // and once it is moved), the target, whether a file was there, and whether
  // the source was read-only.
  struct Staged {
    std::wstring name, target;
    bool existed = false;
    bool read_only = false;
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
    UniqueHandle<windows_file::SearchTraits> search(::FindFirstFileW((to_wide(path) + L"\\*").c_str(), &item));
    if (!search) return last_system_error();
    do {
      const std::wstring name = item.cFileName;
      if (name == L"." || name == L"..") continue;
      visit(to_utf8(name));
    } while (::FindNextFileW(search.get(), &item));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return last_system_error();
    return {};
  }

  std::error_code make_target(const Folder*, const std::string&, const std::string& path, bool& made) {
    made = ::CreateDirectoryW(to_wide(path).c_str(), nullptr);
    if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_system_error();
    return {};
  }

  std::error_code open_target(const Folder*, const std::string&, const std::string&, Folder&) { return {}; }

  std::error_code stage_file(Folder&, Folder&, const std::string&, const std::string&, const std::string& target_path,
                             const Status& status, Staged& staged) {
    // Where the target is a symbolic link, the file that it leads to is replaced and the link stays.
    if (auto error = windows_file::final_target(to_wide(target_path), staged.target)) return error;
    const DWORD earlier = ::GetFileAttributesW(staged.target.c_str());
    staged.existed = earlier != INVALID_FILE_ATTRIBUTES;
    if (staged.existed && (earlier & FILE_ATTRIBUTE_DIRECTORY))
      return std::error_code(ERROR_ACCESS_DENIED, std::system_category());
    staged.read_only = status.information.dwFileAttributes & FILE_ATTRIBUTE_READONLY;

    WindowsHandle file;
    const auto created = windows_file::create_beside(staged.target, nullptr, file);
    if (created.failure) return created.failure;
    staged.name = created.name;
    if (auto error = windows_file::copy_contents(status.file.get(), file.get())) return error;
    if (!::SetFileTime(file.get(), nullptr, &status.information.ftLastAccessTime, &status.information.ftLastWriteTime))
      return last_system_error();
    return file.close();
  }

  std::error_code commit_file(const std::string&, Staged& staged) {
    const wchar_t* target = staged.target.c_str();
    if (staged.existed) {
      // A read-only file refuses to be replaced.
      const DWORD attributes = ::GetFileAttributesW(target);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
          !::SetFileAttributesW(target, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
        return last_system_error();
      // The earlier file's owner, security and attributes stay, as they did when it was rewritten in place.
      if (!::ReplaceFileW(target, staged.name.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        const DWORD refused = ::GetLastError();
        if (refused != ERROR_UNABLE_TO_REMOVE_REPLACED && refused != ERROR_ACCESS_DENIED &&
            refused != ERROR_SHARING_VIOLATION)
          return std::error_code(static_cast<int>(refused), std::system_category());
        if (auto error = move_running_program_aside(staged.target)) return error;
        if (!::MoveFileExW(staged.name.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
          return last_system_error();
      }
    } else if (!::MoveFileExW(staged.name.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_system_error();
    }
    staged.name.clear();
    return take_read_only(staged.target, staged.read_only);
  }

  void discard_file(const std::string&, const Staged& staged) {
    if (!staged.name.empty()) ::DeleteFileW(staged.name.c_str());
  }

  void remove_if_empty(const std::string& path) { ::RemoveDirectoryW(to_wide(path).c_str()); }

  // Gives the target the source's times and read-only attribute.
  std::error_code take_status(const std::string& target_path, const Status& status) {
    const std::wstring target = to_wide(target_path);
    WindowsHandle file(::CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file ||
        !::SetFileTime(file.get(), nullptr, &status.information.ftLastAccessTime, &status.information.ftLastWriteTime))
      return last_system_error();
    file.reset();
    return take_read_only(target, status.information.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  }

 private:
  // Sets or clears the read-only attribute of `path`, which stands for the
  // permission bits here, and keeps its other attributes.
  static std::error_code take_read_only(const std::wstring& path, bool read_only) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_system_error();
    attributes = (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) | (read_only ? FILE_ATTRIBUTE_READONLY : 0);
    if (!::SetFileAttributesW(path.c_str(), attributes)) return last_system_error();
    return {};
  }

  // A running program cannot be replaced, but it can be renamed: it goes to a
  // hidden name beside it, removed at the next restart where the system lets
  // this run schedule that (an administrator's); otherwise it stays there.
  static std::error_code move_running_program_aside(const std::wstring& target) {
    const std::wstring folder = target.substr(0, target.find_last_of(L"\\/") + 1);
    const auto moved = windows_file::create_numbered(
        folder + L"." + target.substr(folder.size()) + L".old.", ERROR_ALREADY_EXISTS,
        [&](const std::wstring& aside) {
          return ::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH);
        });
    if (moved.failure) return moved.failure;
    ::MoveFileExW(moved.name.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return {};
  }
};

}  // namespace

std::vector<std::string> merge_tree(const std::string& source, const std::string& target) {
  WindowsTree tree;
  return MergeWalk<WindowsTree>(tree).run(source, target);
}

}  // namespace file_copy
