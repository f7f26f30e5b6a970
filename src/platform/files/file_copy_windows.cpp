#include "platform/files/file_copy.hpp"

#include <algorithm>
#include <utility>

#include "platform/base/failure.hpp"
#include "platform/console/interruption.hpp"
#include "platform/files/windows_file.hpp"
#include "platform/base/windows_text.hpp"

namespace file_copy {
namespace {

// What a path leads to, links followed: its attributes, times and identity.
struct Status {
  BY_HANDLE_FILE_INFORMATION information;
  bool directory() const { return information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY; }
  std::pair<DWORD, std::uint64_t> identity() const {
    return {information.dwVolumeSerialNumber,
            std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
  }
};

// Opens `path` for reading, following links; directories too.
WindowsHandle open_for_reading(const std::wstring& path) {
  return WindowsHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

class Merge {
 public:
  std::vector<std::string> failures;

  void directory(const Status& status, const std::string& source_path, const std::string& target_path) {
    ancestors_.push_back(status.identity());
    WIN32_FIND_DATAW item;
    HANDLE listing = ::FindFirstFileW((to_wide(source_path) + L"\\*").c_str(), &item);
    if (listing == INVALID_HANDLE_VALUE) {
      fail(source_path, target_path, last_system_error());
    } else {
      do {
        const std::wstring name = item.cFileName;
        if (name == L"." || name == L"..") continue;
        entry(source_path + "\\" + to_utf8(name), target_path + "\\" + to_utf8(name));
      } while (::FindNextFileW(listing, &item));
      if (::GetLastError() != ERROR_NO_MORE_FILES) fail(source_path, target_path, last_system_error());
      ::FindClose(listing);
    }
    ancestors_.pop_back();
    take_status(status, target_path, source_path);
  }

 private:
  void fail(const std::string& source_path, const std::string& target_path, std::error_code reason) {
    failures.push_back("não foi possível copiar '" + source_path + "' para '" + target_path +
                       "': " + reason.message());
  }

  // Gives the target the source's times and read-only attribute.
  void take_status(const Status& status, const std::string& target_path, const std::string& source_path) {
    const std::wstring target = to_wide(target_path);
    WindowsHandle file(::CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file ||
        !::SetFileTime(file.get(), nullptr, &status.information.ftLastAccessTime, &status.information.ftLastWriteTime))
      return fail(source_path, target_path, last_system_error());
    file.reset();
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(source_path, target_path, last_system_error());
    attributes = (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) |
                 (status.information.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    if (!::SetFileAttributesW(target.c_str(), attributes)) fail(source_path, target_path, last_system_error());
  }

  void entry(const std::string& source_path, const std::string& target_path) {
    Status status;
    WindowsHandle source = open_for_reading(to_wide(source_path));
    if (!source || !::GetFileInformationByHandle(source.get(), &status.information))
      return fail(source_path, target_path, last_system_error());
    if (!status.directory()) return file(source.get(), status, source_path, target_path);
    source.reset();

    if (std::find(ancestors_.begin(), ancestors_.end(), status.identity()) != ancestors_.end())
      return fail(source_path, target_path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    if (!::CreateDirectoryW(to_wide(target_path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(source_path, target_path, last_system_error());
    directory(status, source_path, target_path);
  }

  void file(HANDLE source, const Status& status, const std::string& source_path, const std::string& target_path) {
    interruption::CriticalSection whole_file;
    // In place: an existing file is opened, emptied and rewritten, not replaced.
    WindowsHandle target(::CreateFileW(to_wide(target_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target || !::SetEndOfFile(target.get())) return fail(source_path, target_path, last_system_error());
    if (auto error = windows_file::copy_contents(source, target.get())) return fail(source_path, target_path, error);
    target.reset();
    take_status(status, target_path, source_path);
  }

  std::vector<std::pair<DWORD, std::uint64_t>> ancestors_;
};

}  // namespace

std::vector<std::string> merge_tree(const std::string& source, const std::string& target) {
  Status status;
  WindowsHandle source_file = open_for_reading(to_wide(source));
  if (!source_file || !::GetFileInformationByHandle(source_file.get(), &status.information))
    throw Failure("não foi possível ler a pasta", source, last_system_error());
  if (!status.directory())
    throw Failure("não foi possível ler a pasta", source, std::make_error_code(std::errc::not_a_directory));
  source_file.reset();
  if (!::CreateDirectoryW(to_wide(target).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    throw Failure("não foi possível criar o diretório", target, last_system_error());

  Merge merge;
  merge.directory(status, source, target);
  return std::move(merge.failures);
}

}  // namespace file_copy
