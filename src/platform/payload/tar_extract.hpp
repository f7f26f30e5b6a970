#pragma once

#include <memory>
#include <string>

#include "platform/base/non_copyable.hpp"
#include "platform/payload/tar_reader.hpp"

namespace tar {

// Unpacks entries into a folder and nowhere else: an entry whose path leads
// through a symbolic link, or through something that is not a directory, is
// refused, and so is one that stands twice. Files take their permission bits
// and times at once, directories at finish(), so that their contents can be
// written first.
class Extractor : NonCopyable {
 public:
  // `root` is an existing folder that holds nothing yet at the paths of the
  // entries to come (an earlier Extractor's entries lie elsewhere in it).
  // Throws Failure.
  explicit Extractor(const std::string& root);
  ~Extractor();

  // Throws FormatError for a path that this system cannot give an entry,
  // whatever the folder holds: on Windows, one with a part that Windows would
  // read as a drive, a stream or a separator.
  static void check_name(const std::string& path);

  // Writes `entry`, reading a file's data from `reader`. Throws FormatError for
  // an entry that is refused, Failure when writing fails.
  void extract(const Entry& entry, Reader& reader);

  // Gives the directories their permission bits and times, deepest first.
  // Throws Failure.
  void finish();

 private:
  // What the walk to an entry's folder does where a folder on the way is
  // missing: makes it (for a new entry), or refuses the entry (for the target
  // of a hard link, which must be there already).
  enum class MissingFolders { create, refuse };

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tar
