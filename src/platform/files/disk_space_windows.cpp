#include "platform/files/disk_space.hpp"

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"

namespace disk_space {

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

}  // namespace disk_space
