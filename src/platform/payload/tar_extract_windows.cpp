/*
 * Writes tar entries below a root folder by full native path. extract() has check_parents() make
 * sure that each folder on the way is a plain directory, builds the path with place_of() and then
 * creates the entry. Directories are only noted with their times, which finish() sets once the
 * last entry is written; their permission bits are not used on this system.
 */
#include "platform/payload/tar_extract.hpp"

#include <algorithm>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/files/windows_file.hpp"

namespace tar {
namespace {

const char* const unpack_failed = "não foi possível desempacotar";

}  // namespace

struct Extractor::State {
  std::string root;
  // The directory of the entry before, which most entries share, once checked.
  std::string checked_parent;
  struct Directory {
    std::wstring path;
    FILETIME accessed, modified;
  };
  std::vector<Directory> directories;

  [[noreturn]] void fail(const std::string& path, std::error_code reason) const {
    throw Failure(unpack_failed, root + "\\" + path, reason);
  }

  // `path` under the root, with backslashes; refused as check_name() says.
  std::wstring place_of(const std::string& path) const {
    // Checked before the slashes are turned, since afterwards a backslash from the name itself
    // could not be told from a separator. With root "C:\r", "a/b" becomes "C:\r\a\b".
    check_name(path);
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    return to_wide(root + "\\" + native);
  }

  // Checks that the parents of `path` are plain directories, not links, and
  // makes or refuses the missing ones as `missing` says.
  void check_parents(const std::string& path, MissingFolders missing) {
    std::string parent = windows_file::parent_of(path);
    // "." is the root itself, which has no folder below it to check.
    if (parent == "." || parent == checked_parent) return;
    // Takes each prefix in turn, outermost first. For "a/b", end is 1 and gives "a", then npos and
    // gives all of "a/b"; the break below comes before npos + 1 could wrap to 0.
    for (std::size_t end = parent.find('/');; end = parent.find('/', end + 1)) {
      const std::wstring place = place_of(parent.substr(0, end));
      DWORD attributes = ::GetFileAttributesW(place.c_str());
      // Whatever made the lookup fail counts as missing here; if the cause was another one,
      // CreateDirectoryW fails too and reports it.
      if (attributes == INVALID_FILE_ATTRIBUTES && missing == MissingFolders::create) {
        if (!::CreateDirectoryW(place.c_str(), nullptr)) fail(path, last_system_error());
        // Read again so that a new folder passes the same test as one that was there.
        attributes = ::GetFileAttributesW(place.c_str());
      }
      // A junction or a symbolic link to a folder carries the directory attribute as well, so the
      // reparse attribute has to be tested too.
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw FormatError("entrada que sairia da pasta: '" + path + "'");
      if (end == std::string::npos) break;
    }
    // Set only when the whole chain has passed, so a refused parent is never remembered as
    // checked.
    checked_parent = parent;
  }
};

Extractor::Extractor(const std::string& root) : state_(std::make_unique<State>()) { state_->root = root; }

Extractor::~Extractor() = default;

void Extractor::check_name(const std::string& path) {
  // "c:x" would name a drive and "a:b" a stream of the file "a".
  if (path.find_first_of("\\:") != std::string::npos) throw FormatError("entrada com nome inválido: '" + path + "'");
}

void Extractor::extract(const Entry& entry, Reader& reader) {
  State& state = *state_;
  state.check_parents(entry.path, MissingFolders::create);
  // check_parents() looked at the folders only; this call also checks the entry's last name.
  const std::wstring place = state.place_of(entry.path);
  const FILETIME accessed = windows_file::to_filetime(entry.accessed.seconds, entry.accessed.nanoseconds);
  const FILETIME modified = windows_file::to_filetime(entry.modified.seconds, entry.modified.nanoseconds);

  switch (entry.type) {
    case Entry::Type::directory: {
      if (!::CreateDirectoryW(place.c_str(), nullptr)) {
        // An existing folder is accepted, since check_parents() makes "a" when "a/b" comes first.
        // A file in its place gives the same error code, so the attributes decide.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) state.fail(entry.path, last_system_error());
        DWORD attributes = ::GetFileAttributesW(place.c_str());
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
          throw FormatError("entrada repetida: '" + entry.path + "'");
      }
      state.directories.push_back({place, accessed, modified});
      return;
    }
    case Entry::Type::file: {
      // CREATE_NEW never opens an existing file, so an entry cannot overwrite another. Share mode
      // 0 keeps other programs out until the file is complete.
      WindowsHandle file(
          ::CreateFileW(place.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file) {
        if (::GetLastError() == ERROR_FILE_EXISTS) throw FormatError("entrada repetida: '" + entry.path + "'");
        state.fail(entry.path, last_system_error());
      }
      for (auto piece = reader.next_data(); !piece.empty(); piece = reader.next_data())
        if (auto error = windows_file::write_all(file.get(), piece.data(), piece.size())) state.fail(entry.path, error);
      // Set after the last write, which would change the modification time. The null pointer
      // leaves the creation time alone.
      if (!::SetFileTime(file.get(), nullptr, &accessed, &modified)) state.fail(entry.path, last_system_error());
      // Closed first, as the attribute is set by path. Mode 0444 lacks the bit 0200 and makes the
      // file read-only, while 0644 leaves it writable.
      file.reset();
      // The read-only attribute stands for the permission bits here.
      if (!(entry.mode & 0200) && !::SetFileAttributesW(place.c_str(), FILE_ATTRIBUTE_READONLY))
        state.fail(entry.path, last_system_error());
      return;
    }
    case Entry::Type::symbolic_link: {
      // The archive separates parts with "/", but a relative target stored in a Windows link needs
      // backslashes.
      std::wstring target = to_wide(entry.link_target);
      for (auto& character : target)
        if (character == L'/') character = L'\\';
      // The flag lets a user without administrator rights create links where Windows is in
      // developer mode.
      if (!::CreateSymbolicLinkW(place.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        state.fail(entry.path, last_system_error());
      return;
    }
    case Entry::Type::hard_link: {
      // `place` is already built, so it does not matter that this call may replace checked_parent.
      // Missing folders are refused because a hard link needs an existing file.
      state.check_parents(entry.link_target, MissingFolders::refuse);
      if (!::CreateHardLinkW(place.c_str(), state.place_of(entry.link_target).c_str(), nullptr))
        state.fail(entry.path, last_system_error());
      return;
    }
  }
}

// Directory times wait until now because creating anything in a folder changes its modification
// time.
void Extractor::finish() {
  State& state = *state_;
  for (auto directory = state.directories.rbegin(); directory != state.directories.rend(); ++directory) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it leads to.
    WindowsHandle file(::CreateFileW(directory->path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
    if (!file || !::SetFileTime(file.get(), nullptr, &directory->accessed, &directory->modified))
      throw Failure(unpack_failed, to_utf8(directory->path), last_system_error());
  }
}

}  // namespace tar
