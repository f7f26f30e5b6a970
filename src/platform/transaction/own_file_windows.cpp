// The journal's file on Windows: written whole under a fresh name and moved
// into place, read only when it is the installer's own.

#include "platform/transaction/file_ops.hpp"

#include <algorithm>

#include "platform/base/failure.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/files/windows_file.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/fault_gate.hpp"
#include "platform/transaction/own_file.hpp"

namespace file_ops {

using file_system::join;
using file_system::parent_of;

using windows_file::is_absence;

// The text goes to a fresh file beside `path` and takes that name only by the move at the end.
// Steps are skipped once `error` is set, so a failure before the move leaves `path` as it was.
std::error_code write_file(const std::string& path, const std::function<std::error_code(const Write&)>& give) {
  if (auto refused = gate::ask("create", path)) return refused.error;
  WindowsHandle file;
  const std::string written = create_fresh(parent_of(path), [&file](const std::string& name) {
    // Share mode 0 keeps others from opening the file while it is written. CREATE_NEW never opens
    // an existing file: it fails with ERROR_FILE_EXISTS, which asks for another name. The hidden
    // attribute stays with the file through the move.
    file = WindowsHandle(::CreateFileW(to_wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr));
    return file ? Attempt::made : ::GetLastError() == ERROR_FILE_EXISTS ? Attempt::name_taken : Attempt::failed;
  });
  if (written.empty()) return last_system_error();
  std::error_code error = gate::ask("write", path).error;
  if (!error)
    error = give([&file](std::string_view piece) { return windows_file::write_all(file.get(), piece.data(), piece.size()); });
  if (!error) error = gate::ask("flush", path).error;
  // Flushed before the move, so that the final name is not given to content still in the system's
  // cache.
  if (!error && !::FlushFileBuffers(file.get())) error = last_system_error();
  // The handle shares nothing, not even deletion, so the move would fail with a sharing violation
  // while it is open.
  if (!error) error = file.close();
  if (!error) error = gate::ask("rename", path).error;
  // MOVEFILE_WRITE_THROUGH makes the call wait until the move is done on the disk, which is why no
  // flush of the folder follows.
  if (!error && !::MoveFileExW(to_wide(written).c_str(), to_wide(path).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = last_system_error();
  if (error) {
    // Closed first: an open file cannot be deleted.
    file.reset();
    // Runs only after a failure; its own result is dropped and the earlier error answered.
    if (!gate::ask("remove", written)) ::DeleteFileW(to_wide(written).c_str());
  }
  return error;
}

// The file is opened once and judged through that handle, so the attributes and the bytes belong
// to the same file whatever happens to the name. Sharing only reads, the handle also keeps others
// from opening it for writing meanwhile.
OwnFile read_own_file(const std::string& path, std::uint64_t largest, std::error_code& error) {
  OwnFile own;
  // A link or junction is opened as itself, never followed.
  WindowsHandle file(::CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    // Only an error that means absence sets `absent`; others, such as a denied access, go to
    // `error`, so that a file that exists is not taken for a missing one.
    if (is_absence(::GetLastError()))
      own.absent = true;
    else
      error = last_system_error();
    return own;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file.get(), &information)) {
    error = last_system_error();
    return own;
  }
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967296 + 5 = 4294967301.
  const std::uint64_t size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too, so a folder or link at this name gets
  // here and is answered as a fault instead of an open error.
  const bool regular =
      !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
      ::GetFileType(file.get()) == FILE_TYPE_DISK;
  // The owner is the administrators' group or the user; either may run the installer.
  own.fault = own_file::fault_of(regular, information.nNumberOfLinks == 1, true, size, largest);
  if (!own.fault.empty()) return own;
  own_file::read_bounded(
      [&](char* buffer, std::size_t wanted, std::error_code& failed) -> std::size_t {
        DWORD count = 0;
        // ReadFile counts in a DWORD, narrower than size_t on 64-bit systems, so a call asks for
        // at most 1 MiB; read_bounded calls again for the rest. A failed call leaves `count` at 0.
        if (!::ReadFile(file.get(), buffer, static_cast<DWORD>(std::min<std::size_t>(wanted, 1 << 20)), &count, nullptr))
          failed = last_system_error();
        return count;
      },
      largest, own, error);
  return own;
}

}  // namespace file_ops
