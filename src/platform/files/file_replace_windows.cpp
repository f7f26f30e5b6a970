#include "platform/files/file_replace.hpp"

#include "platform/base/failure.hpp"
#include "platform/base/non_copyable.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/console/interruption.hpp"
#include "platform/files/windows_file.hpp"

// After <windows.h>, which it needs.
#include <sddl.h>

namespace file_replace {
namespace {

const char* const write_failed = "não foi possível gravar o arquivo";

// The file that `path` finally names: where it is a symbolic link, the file
// that the link leads to; otherwise `path` itself, which may not exist.
std::wstring final_target(const std::string& path) {
  std::wstring final_path;
  if (auto error = windows_file::final_target(to_wide(path), final_path)) throw Failure(write_failed, path, error);
  return final_path;
}

// A security descriptor that lets only the system, the administrators and the
// file's owner in: a new configuration file holds credentials.
class PrivateFileSecurity : NonCopyable {
 public:
  PrivateFileSecurity() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)",
                                                                SDDL_REVISION_1, &descriptor, nullptr))
      throw Failure(write_failed, "SDDL", last_system_error());
    descriptor_ = LocalMemory<PSECURITY_DESCRIPTOR>(descriptor);
    attributes_.lpSecurityDescriptor = descriptor_.get();
  }

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  LocalMemory<PSECURITY_DESCRIPTOR> descriptor_;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Whose security the new file takes when it replaces the target.
enum class Security {
  earlier_file,  // the earlier file's owner, security and attributes (ReplaceFileW)
  new_file,      // what the new file was created with (MoveFileExW)
};

// A new file beside `target`, removed again unless it was moved over it.
class FileBeside : NonCopyable {
 public:
  FileBeside(const std::wstring& target, const std::string& shown_path, SECURITY_ATTRIBUTES* security)
      : target_(target), shown_path_(shown_path) {
    const auto created = windows_file::create_beside(target, security, file_);
    name_ = created.name;
    if (created.failure)
      throw Failure("não foi possível criar um arquivo temporário ao lado de", shown_path_, created.failure);
  }
  ~FileBeside() {
    file_.reset();
    if (!moved_) ::DeleteFileW(name_.c_str());
  }

  HANDLE handle() const { return file_.get(); }

  // Flushes the file to the device, closes it and puts it in the target's place
  // with the security that `security` names.
  void commit(Security security) {
    if (!::FlushFileBuffers(file_.get())) throw Failure(write_failed, shown_path_, last_system_error());
    file_.reset();
    bool done = security == Security::earlier_file
                    ? ::ReplaceFileW(target_.c_str(), name_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                     nullptr, nullptr)
                    : ::MoveFileExW(name_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) throw Failure(write_failed, shown_path_, last_system_error());
    moved_ = true;
  }

 private:
  std::wstring target_, name_;
  std::string shown_path_;
  WindowsHandle file_;
  bool moved_ = false;
};

}  // namespace

void write_durably(const std::string& path, std::string_view content) {
  interruption::CriticalSection whole_replacement;
  const std::wstring target = final_target(path);
  const bool existed = ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  PrivateFileSecurity security;
  FileBeside file(target, path, existed ? nullptr : security.attributes());
  if (auto error = windows_file::write_all(file.handle(), content.data(), content.size()))
    throw Failure(write_failed, path, error);
  file.commit(existed ? Security::earlier_file : Security::new_file);
}

void replace_with_copy(const std::string& source, const std::string& target) {
  interruption::CriticalSection whole_replacement;
  WindowsHandle in(::CreateFileW(to_wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION status;
  if (!in || !::GetFileInformationByHandle(in.get(), &status))
    throw Failure("não foi possível ler o arquivo", source, last_system_error());

  const std::wstring final_path = final_target(target);
  FileBeside file(final_path, target, nullptr);
  if (auto error = windows_file::copy_contents(in.get(), file.handle())) throw Failure(write_failed, target, error);
  if (!::SetFileTime(file.handle(), nullptr, &status.ftLastAccessTime, &status.ftLastWriteTime))
    throw Failure(write_failed, target, last_system_error());
  file.commit(Security::new_file);
  // The read-only attribute stands for the permission bits here.
  if ((status.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
      !::SetFileAttributesW(final_path.c_str(), FILE_ATTRIBUTE_READONLY))
    throw Failure(write_failed, target, last_system_error());
}

std::string replaced_file(const std::string& path) { return to_utf8(final_target(path)); }

}  // namespace file_replace
