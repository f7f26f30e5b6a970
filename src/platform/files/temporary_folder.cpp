#include "platform/files/temporary_folder.hpp"

#include <filesystem>

TemporaryFolder::TemporaryFolder() : path_(create()) {}

TemporaryFolder::~TemporaryFolder() { remove(); }

void TemporaryFolder::remove() noexcept {
  if (removed_.exchange(true)) return;
  namespace fs = std::filesystem;
  try {
    const fs::path folder(std::u8string(path_.begin(), path_.end()));
    std::error_code error;
    fs::remove_all(folder, error);
    if (!error) return;
    // A directory without write permission keeps its entries from a user other
    // than root, and Windows keeps read-only files: open everything up, then
    // try again.
    for (auto item = fs::recursive_directory_iterator(folder, error); !error && item != fs::end(item);
         item.increment(error))
      if (!item->is_symlink(error))
        fs::permissions(item->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder, error);
  } catch (...) {
    // Out of memory while building paths: the folder stays; nothing else to do.
  }
}
