#include "platform/files/disk_space.hpp"

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/base/unique_handle.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/files/windows_file.hpp"

namespace disk_space {
namespace {

// What a copy of the entries of the directory `path` takes. A directory that
// is a link or a junction is not entered: it may lead back up.
std::uint64_t taken_inside(const std::wstring& path, std::uint64_t block_size) {
  WIN32_FIND_DATAW item;
  UniqueHandle<windows_file::SearchTraits> search(::FindFirstFileW((path + L"\\*").c_str(), &item));
  if (!search) throw Failure("não foi possível ler a pasta", to_utf8(path), last_system_error());
  std::uint64_t total = 0;
  do {
    const std::wstring name = item.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring entry = path + L"\\" + name;
    const bool directory = item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // The search tells the link's own size; the copy takes its file's.
      if (!directory) total += room_taken(to_utf8(entry), block_size);
    } else if (directory) {
      total += block_size + taken_inside(entry, block_size);
    } else {
      total += whole_blocks(std::uint64_t{item.nFileSizeHigh} << 32 | item.nFileSizeLow, block_size);
    }
  } while (::FindNextFileW(search.get(), &item));
  if (::GetLastError() != ERROR_NO_MORE_FILES)
    throw Failure("não foi possível ler a pasta", to_utf8(path), last_system_error());
  return total;
}

}  // namespace

Room room_of(const std::string& directory) {
  const std::wstring wide = to_wide(directory);
  const auto failed = [&] {
    return Failure("não foi possível consultar o espaço livre em", directory, last_system_error());
  };
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) throw failed();
  // The cluster size is the volume's, asked at its root (or the folder where it is mounted).
  wchar_t root[MAX_PATH + 1];
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (!::GetVolumePathNameW(wide.c_str(), root, MAX_PATH + 1) ||
      !::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
    throw failed();
  // The volume's serial number tells file systems apart; the directory's own handle gives it.
  WindowsHandle folder(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!folder || !::GetFileInformationByHandle(folder.get(), &information)) throw failed();
  return {available.QuadPart, std::uint64_t{sectors_per_cluster} * bytes_per_sector,
          information.dwVolumeSerialNumber};
}

std::uint64_t room_taken(const std::string& path, std::uint64_t block_size) {
  const std::wstring wide = to_wide(path);
  // Links followed, as the merging copy opens what it copies.
  WindowsHandle file(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    throw Failure("não foi possível ler", path, last_system_error());
  }
  if (!::GetFileInformationByHandle(file.get(), &information))
    throw Failure("não foi possível ler", path, last_system_error());
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return whole_blocks(std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow, block_size);
  return block_size + taken_inside(wide, block_size);
}

}  // namespace disk_space
