/*
 * Does the disk work of a transaction on Windows: looks at names, writes new files, renames them
 * over old ones, keeps backups and removes leftovers. Calls that change the disk put the step's
 * name and path to `gate::ask`, and a refusal takes the place of the step. A new file goes through
 * its constructor, `write` or `append_from`, and then `finish`; one that never finishes is deleted
 * by its destructor. Narrow paths are turned wide for each system call, and failures come back as
 * `std::error_code`. Steps with nothing to do here are present as functions that simply succeed.
 */
#include "platform/transaction/file_ops.hpp"

#include <algorithm>
#include <cctype>

#include "platform/base/failure.hpp"
#include "platform/base/unique_handle.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/files/windows_file.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/fault_gate.hpp"

// After <windows.h>, which it needs.
#include <sddl.h>

namespace file_ops {

using file_system::join;
using file_system::parent_of;
namespace {

// 100-nanosecond steps between 1601 and 1970.
constexpr std::uint64_t epoch_steps = 116444736000000000ULL;

// A FILETIME counts 100-nanosecond steps from 1601. A value 15000000 steps past 1970 gives 1
// second, and the remaining 5000000 steps times 100 give 500000000 nanoseconds.
Time time_of(const FILETIME& time) {
  // The high half is widened to 64 bits before the shift; shifted as a 32-bit DWORD it would be
  // lost.
  const std::uint64_t steps = (std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) - epoch_steps;
  return {static_cast<std::int64_t>(steps / 10000000ULL), static_cast<std::uint32_t>(steps % 10000000ULL * 100)};
}

// The read-only attribute stands for the permission bits here.
std::uint32_t mode_of(DWORD attributes) {
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  const std::uint32_t mode = folder ? 0755 : 0644;
  // Clears all three write bits: 0644 becomes 0444 and 0755 becomes 0555.
  return attributes & FILE_ATTRIBUTE_READONLY ? mode & ~0222U : mode;
}

// The caller passes `link`, since the attributes don't tell whether the handle was opened on a
// link or through it. It is tested before the directory attribute because a link to a folder
// carries both.
Found found_of(const BY_HANDLE_FILE_INFORMATION& information, bool link) {
  Found found;
  const DWORD attributes = information.dwFileAttributes;
  found.kind = link ? Found::Kind::link
               : attributes & FILE_ATTRIBUTE_DIRECTORY ? Found::Kind::directory
                                                        : Found::Kind::file;
  found.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  // Every hard link to a file adds one to the count, so 2 or more means that the content can be
  // reached by another name too.
  found.single_name = information.nNumberOfLinks <= 1;
  found.status = {mode_of(attributes), time_of(information.ftLastAccessTime), time_of(information.ftLastWriteTime)};
  found.device = information.dwVolumeSerialNumber;
  // The index identifies a file within one volume, so it means something only together with
  // `device`. `NewFile::finish` builds `index_` from the same two halves.
  found.index = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return found;
}

using windows_file::is_absence;

// An absent name is no error: it gives an empty Found. `error` is written only on failure and
// never cleared, so it has to be clear when passed in.
Found found_at(const std::string& path, std::error_code& error, bool follow) {
  const std::wstring wide = to_wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!is_absence(::GetLastError())) error = last_system_error();
    return {};
  }
  // With `follow` false, any reparse point is reported as a link, whether it stands for a file or
  // a folder.
  const bool link = !follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  // Asking for attributes alone, with full sharing, works on files that others have open. Folders
  // can't be opened without FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OPEN_REPARSE_POINT keeps the
  // open on the link itself.
  WindowsHandle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | (link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!file || !::GetFileInformationByHandle(file.get(), &information)) {
    // The attributes above were those of the link, but this open goes on to its target. A link
    // whose target is gone therefore gets this far, and counts as absent when following.
    if (follow && is_absence(::GetLastError())) return {};
    error = last_system_error();
    return {};
  }
  return found_of(information, link);
}

// Sets or clears the read-only attribute of `path` as `mode` says, keeping its other attributes.
std::error_code take_read_only(const std::wstring& path, std::uint32_t mode) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_system_error();
  // Only the owner's write bit decides: 0644 clears the attribute, while 0444 and 0464 both set
  // it.
  const bool read_only = (mode & 0200) == 0;
  attributes = (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) | (read_only ? FILE_ATTRIBUTE_READONLY : 0);
  return ::SetFileAttributesW(path.c_str(), attributes) ? std::error_code() : last_system_error();
}

// A security descriptor that lets only the system, the administrators and the
// file's owner in.
struct PrivateSecurity {
  // Owns the memory that `attributes` points to, so this object has to live until the CreateFileW
  // call that uses it returns.
  LocalMemory<PSECURITY_DESCRIPTOR> descriptor;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};

  // After a failure `attributes` still holds a null descriptor, which Windows takes as default
  // security, not private. The caller must therefore check `error` before creating anything with
  // it.
  explicit PrivateSecurity(std::error_code& error) {
    PSECURITY_DESCRIPTOR made = nullptr;
    // `D:P` starts a protected access list, which keeps out entries inherited from the folder.
    // Each `A;;FA` entry allows full access: SY to the system, BA to the administrators, OW to the
    // owner.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)",
                                                                SDDL_REVISION_1, &made, nullptr)) {
      error = last_system_error();
      return;
    }
    descriptor = LocalMemory<PSECURITY_DESCRIPTOR>(made);
    attributes.lpSecurityDescriptor = made;
  }
};

}  // namespace

// A link is described as a link, even when its target is gone.
Found look_at(const std::string& path, std::error_code& error) { return found_at(path, error, false); }

// Describes what a link leads to, so the result's kind is never a link.
Found look_through(const std::string& path, std::error_code& error) { return found_at(path, error, true); }

// Resolves the links first and then looks at the place reached. If resolving fails, the path comes
// back as given, with an empty Found.
Located locate(const std::string& path, std::error_code& error) {
  Located located{final_target(path, error), {}};
  if (!error) located.found = look_at(located.path, error);
  return located;
}

// `error` is overwritten here, on success as well. On failure the path is handed back unchanged.
std::string final_target(const std::string& path, std::error_code& error) {
  std::wstring final_path;
  error = windows_file::final_target(to_wide(path), final_path);
  if (error) return path;
  std::string found = to_utf8(final_path);
  // GetFinalPathNameByHandle answers in the \\?\ form.
  if (found.starts_with("\\\\?\\UNC\\")) return found.replace(0, 8, "\\\\");
  // The UNC form also begins with this prefix, so it has to be tested first. `\\?\UNC\host\share`
  // becomes `\\host\share`, and `\\?\C:\a` becomes `C:\a`.
  if (found.starts_with("\\\\?\\")) return found.substr(4);
  return found;
}

struct NewFile::Open {
  WindowsHandle file;
};

// `folder` is where a fresh name is made, or, with `Place::at_path`, the full path of the file
// itself. An empty `path_` afterwards means that no file was created, and the destructor then has
// nothing to remove.
NewFile::NewFile(const std::string& folder, std::error_code& error, Access access, Place how)
    : open_(std::make_unique<Open>()) {
  if (auto refused = gate::ask("create", folder)) {
    error = refused.error;
    return;
  }
  // Declared outside the lambda so that the descriptor outlives every attempt at a name.
  std::optional<PrivateSecurity> security;
  if (access == Access::private_to_admins) {
    security.emplace(error);
    if (error) return;
  }
  const auto create = [&](const std::string& path) {
    // CREATE_NEW fails on an existing name, so no file already there is overwritten. The share
    // mode of 0 keeps others from opening the file to read, write or delete it until the handle is
    // closed.
    open_->file = WindowsHandle(::CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0,
                                              security ? &security->attributes : nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    // A name already in use is told apart from other failures, so that `create_fresh` can
    // distinguish a clash from a folder it can't write to.
    return open_->file ? Attempt::made : ::GetLastError() == ERROR_FILE_EXISTS ? Attempt::name_taken : Attempt::failed;
  };
  if (how == Place::at_path)
    path_ = create(folder) == Attempt::made ? folder : std::string();
  else
    path_ = create_fresh(folder, create);
  // This reads the thread's last error, so a system call added between the failed create and this
  // line could hide the cause.
  if (path_.empty()) error = last_system_error();
}

// The handle must be closed first: the file was opened without sharing, and DeleteFileW would fail
// while it is open. A finished file stays, and the result of the deletion is dropped, as a
// destructor can't report it.
NewFile::~NewFile() {
  open_->file.reset();
  if (!finished_ && !path_.empty() && !gate::ask("remove", path_)) ::DeleteFileW(to_wide(path_).c_str());
}

// A refusal marked `partly` first writes half the data, leaving the file as a write that broke off
// midway would: of 10 bytes, 5 are written and the error is still returned.
std::error_code NewFile::write(std::span<const std::byte> data) {
  if (auto refused = gate::ask("write", path_)) {
    if (refused.partly) (void)windows_file::write_all(open_->file.get(), data.data(), data.size() / 2);
    return refused.error;
  }
  return windows_file::write_all(open_->file.get(), data.data(), data.size());
}

// Copies `size` bytes from the start of `path`, at most 1 MiB at a time: 2.5 MiB takes at least
// three reads. Bytes of the source past `size` are left out, and a source shorter than that is an
// error.
std::error_code NewFile::append_from(const std::string& path, std::uint64_t size) {
  if (auto refused = gate::ask("write", path_)) return refused.error;
  WindowsHandle in(::CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) return last_system_error();
  std::vector<char> buffer(1 << 20);
  while (size > 0) {
    DWORD count = 0;
    // The smaller value is taken in 64 bits before the cast. Cast first, a remaining size of
    // exactly 4 GiB would become 0.
    const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(size, buffer.size()));
    if (!::ReadFile(in.get(), buffer.data(), wanted, &count, nullptr)) return last_system_error();
    // A successful read of 0 bytes is the end of the file. Without this check a source that is too
    // short would keep the loop running forever.
    if (count == 0) return std::make_error_code(std::errc::io_error);
    if (auto error = windows_file::write_all(open_->file.get(), buffer.data(), count)) return error;
    size -= count;
  }
  return {};
}

// Each file is flushed as it is finished (FlushFileBuffers): nothing to start before.
void NewFile::start_writeback() {}

// The times, the flush and the index need the open handle, so they come before the close.
// `finished_` is set last: after any earlier failure the destructor still removes the file.
std::error_code NewFile::finish(const Found*, const Status& status, bool times) {
  if (auto refused = gate::ask("finish", path_)) return refused.error;
  HANDLE file = open_->file.get();
  if (times) {
    const FILETIME accessed = windows_file::to_filetime(status.accessed.seconds, status.accessed.nanoseconds);
    const FILETIME modified = windows_file::to_filetime(status.modified.seconds, status.modified.nanoseconds);
    if (!::SetFileTime(file, nullptr, &accessed, &modified)) return last_system_error();
  }
  // Each new file reaches the disk before its rename: Windows has no flush of a whole volume for this.
  if (!::FlushFileBuffers(file)) return last_system_error();
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file, &information)) return last_system_error();
  index_ = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  if (auto error = open_->file.close()) return error;
  // Read-only comes as the last step that can fail, because DeleteFileW refuses a read-only file
  // and the destructor must be able to delete an unfinished one.
  if (auto error = take_read_only(to_wide(path_), status.mode)) return error;
  finished_ = true;
  return {};
}

struct ReadFile::Open {
  WindowsHandle file;
};

// Full sharing lets others write, rename or delete the file while it is being read.
// FILE_FLAG_SEQUENTIAL_SCAN only hints to the cache that reading goes from start to end.
ReadFile::ReadFile(const std::string& path, std::error_code& error) : open_(std::make_unique<Open>()) {
  open_->file = WindowsHandle(::CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!open_->file) error = last_system_error();
}

ReadFile::~ReadFile() = default;

// May return less than was asked for, so callers go on until it gives 0 without an error, which is
// the end of the file. One call reads at most 1 GiB, which keeps the size within a DWORD.
std::size_t ReadFile::read(void* buffer, std::size_t size, std::error_code& error) {
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
  if (!::ReadFile(open_->file.get(), buffer, wanted, &count, nullptr)) error = last_system_error();
  return count;
}

// The handle was opened through any link, so these are the target's mode and times.
Status ReadFile::status(std::error_code& error) const {
  BY_HANDLE_FILE_INFORMATION information;
  if (::GetFileInformationByHandle(open_->file.get(), &information)) return found_of(information, false).status;
  error = last_system_error();
  return {};
}

// Tries a plain replacing rename first. If the target is in use, it is moved aside and the rename
// is tried again; if that fails too, the old file is moved back to its name.
std::error_code rename_over(const std::string& from, const std::string& to) {
  if (auto refused = gate::ask("rename", to)) return refused.error;
  const std::wstring source = to_wide(from), target = to_wide(to);
  // A read-only file refuses to be replaced.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  // The result isn't checked, since a target that still can't be replaced makes the move below
  // fail.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    ::SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD refused = ::GetLastError();
  // Moving the target aside helps only when the target itself is in the way. Other errors, such as
  // a missing source, are returned at once.
  if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION)
    return std::error_code(static_cast<int>(refused), std::system_category());
  // A running program cannot be replaced, but it can be renamed: it goes to a
  // name of the installer's own beside it, removed at the next restart (and
  // by the next run, if it has ended by then).
  const std::wstring aside = to_wide(fresh_name_in(parent_of(to)));
  // From here until the next move succeeds, nothing exists under the target's name.
  if (!::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return last_system_error();
  ::MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  // Kept before the move back, which would replace the thread's last error.
  const auto error = last_system_error();
  ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  return error;
}

// A hard link gives the old content a second name without copying it, and that name still leads to
// it after `rename_over` replaces `target`. Both names must be on one volume, and `backup` must
// not exist yet.
std::error_code keep_backup(const std::string& target, const std::string& backup) {
  if (auto refused = gate::ask("link", target)) return refused.error;
  return ::CreateHardLinkW(to_wide(backup).c_str(), to_wide(target).c_str(), nullptr) ? std::error_code()
                                                                                       : last_system_error();
}

// Windows exchanges no two names in one step: a replaced file keeps its backup link.
std::error_code exchange(const std::string&, const std::string&) {
  return std::make_error_code(std::errc::function_not_supported);
}

// Agrees with `exchange`, which fails for every pair of names here.
bool exchanges_names(const std::string&, std::error_code&) { return false; }

// Does nothing: the renames here pass MOVEFILE_WRITE_THROUGH, and `NewFile::finish` flushes the
// file's content.
std::error_code flush_folder(const std::string&) { return {}; }

bool is_separator(char character) { return character == '\\' || character == '/'; }

// Gives the length of the part that makes a path absolute, or 0 for any other path: `C:\a` gives 3
// and `\\host\share` gives 2, while `C:a` and `\a` give 0.
std::size_t root_length(std::string_view path) {
  // The cast is needed because `std::isalpha` is undefined for negative values, which bytes from
  // 0x80 up become where char is signed.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && is_separator(path[2]))
    return 3;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return 2;
  return 0;
}

// A file that is already absent counts as removed, so repeating the call is harmless. When
// deletion fails the error is returned even though a removal at the next restart has been asked
// for.
std::error_code remove_file(const std::string& path) {
  if (auto refused = gate::ask("remove", path)) return refused.error;
  const std::wstring wide = to_wide(path);
  if (::DeleteFileW(wide.c_str()) || is_absence(::GetLastError())) return {};
  const auto error = last_system_error();
  // A name of a running program cannot go before the program ends.
  ::MoveFileExW(wide.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return error;
}

// MOVEFILE_REPLACE_EXISTING is left out, so an existing `to` makes the rename fail instead of
// being replaced.
std::error_code rename_folder(const std::string& from, const std::string& to) {
  if (auto refused = gate::ask("rename", to)) return refused.error;
  return ::MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? std::error_code()
                                                                                          : last_system_error();
}

// Removes the contents before the folder, as Windows removes only empty folders. A failure inside
// doesn't stop the rest: the first error is kept and returned, and the folder itself is then left
// alone. An absent path is success.
std::error_code remove_tree(const std::string& path) {
  const std::wstring wide = to_wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return is_absence(::GetLastError()) ? std::error_code() : last_system_error();
  // A link to a folder is removed as a link and never entered; otherwise the contents of its
  // target would be deleted.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    // A file or a link to one goes to `remove_file`, which asks the gate itself. A link to a
    // folder needs RemoveDirectoryW.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return remove_file(path);
    if (auto refused = gate::ask("remove_folder", path)) return refused.error;
    return ::RemoveDirectoryW(wide.c_str()) ? std::error_code() : last_system_error();
  }
  std::error_code first;
  // If listing breaks off, `first` is already set and the entries found so far are still removed.
  for (const auto& entry : list(path, first))
    if (auto error = remove_tree(join(path, entry.name)); error && !first) first = error;
  if (auto refused = gate::ask("remove_folder", path); refused && !first) first = refused.error;
  if (first) return first;
  if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (!::RemoveDirectoryW(wide.c_str())) first = last_system_error();
  return first;
}

// `made` is true only when this call created the folder, so a caller can tell its own folders from
// those already there; the latter are no error. The parent must exist, since CreateDirectoryW
// makes only the last part.
std::error_code make_folder(const std::string& path, bool& made) {
  made = false;
  if (auto refused = gate::ask("make_folder", path)) return refused.error;
  made = ::CreateDirectoryW(to_wide(path).c_str(), nullptr);
  if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_system_error();
  return {};
}

// RemoveDirectoryW itself refuses a folder that still holds something, so no separate test for
// emptiness is needed.
void remove_folder_if_empty(const std::string& path) {
  if (!gate::ask("remove_folder", path)) ::RemoveDirectoryW(to_wide(path).c_str());
}

// Makes the path writable, sets its times and applies the wanted mode last, so that read-only
// comes back only after the times are in place.
std::error_code set_status(const std::string& path, const Status& status) {
  if (auto refused = gate::ask("set_status", path)) return refused.error;
  const std::wstring wide = to_wide(path);
  // The owner's write bit is added for now: 0444 becomes 0644, which clears the read-only
  // attribute.
  if (auto error = take_read_only(wide, status.mode | 0200)) return error;
  // FILE_FLAG_BACKUP_SEMANTICS lets this open folders as well as files.
  WindowsHandle file(::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const FILETIME accessed = windows_file::to_filetime(status.accessed.seconds, status.accessed.nanoseconds);
  const FILETIME modified = windows_file::to_filetime(status.modified.seconds, status.modified.nanoseconds);
  if (!file || !::SetFileTime(file.get(), nullptr, &accessed, &modified)) return last_system_error();
  file.reset();
  return take_read_only(wide, status.mode);
}

// Asks the gate under the same step name as `set_status`, but leaves the times alone.
std::error_code set_mode(const std::string& path, std::uint32_t mode) {
  if (auto refused = gate::ask("set_status", path)) return refused.error;
  return take_read_only(to_wide(path), mode);
}

// Nothing is left to do for new files, as `NewFile::finish` has flushed them one by one.
std::error_code flush_file_systems(const std::vector<std::string>&) { return {}; }

void write_back_file_system(const std::string&) {}

// An absent folder gives an empty list and no error. If the search breaks off midway, the names
// found so far are returned along with the error.
std::vector<Listed> list(const std::string& path, std::error_code& error) {
  std::vector<Listed> names;
  WIN32_FIND_DATAW found;
  UniqueHandle<windows_file::SearchTraits> search(::FindFirstFileW(to_wide(join(path, "*")).c_str(), &found));
  if (!search) {
    if (!is_absence(::GetLastError())) error = last_system_error();
    return names;
  }
  do {
    const std::wstring name = found.cFileName;
    // In a do-while loop `continue` goes to the condition, so the search still moves on to the
    // next entry.
    if (name == L"." || name == L"..") continue;
    // A link to a folder isn't marked as a folder, so a walk that goes by this flag doesn't leave
    // the tree through it.
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    names.push_back({to_utf8(name), folder});
  } while (::FindNextFileW(search.get(), &found));
  // FindNextFileW returns false both at the end and on failure; only the last error tells them
  // apart.
  if (::GetLastError() != ERROR_NO_MORE_FILES) error = last_system_error();
  return names;
}


}  // namespace file_ops
