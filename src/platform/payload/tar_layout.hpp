#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/payload/tar_reader.hpp"

namespace tar {

// What unpacking every entry of an archive would make, path by path, kept in
// memory while only some of the entries are written: each entry is refused as
// writing it would refuse it, whether it is written or not, and a written
// hard link whose target was not written learns what to write in its place.
// A symbolic link must lead to somewhere within its payload folder, the first
// part of its path: the installation follows links, so one that leads
// elsewhere (an absolute target, one that climbs out with "..", one into the
// other payload folder, one at the top of the archive) would install whatever
// lies there.
class Layout {
 public:
  // Whether an entry is written or only read past.
  enum class Use { written, read_past };

  // What a written hard link is written as where the link itself cannot be:
  // a hard link to `link_target`, the written entry that its target is a
  // hard link to, or else (`link_target` empty) a copy of the entry that was
  // not written and whose headers begin at `entry_offset` of the archive,
  // with the link's path.
  struct StandIn {
    std::string link_target;
    std::uint64_t entry_offset = 0;
  };

  // Records `entry`, whose headers begin at `entry_offset` of the archive.
  // Throws FormatError for an entry that stands twice (but a directory), that
  // leads through something that is not a directory, that check_name()
  // refuses, or a hard link whose
  // target is missing or a directory. For a written hard link whose target
  // was not written, what to write instead. Throws FormatError too for a
  // symbolic link, or a hard link to one, whose target read from the link's
  // own folder, without following links, leaves its payload folder.
  std::optional<StandIn> add(const Entry& entry, std::uint64_t entry_offset, Use use);

  // Once every entry was added: throws FormatError for a symbolic link that
  // the system would follow out of its payload folder through the links of
  // the archive ("up/.." where "up" leads to "..").
  void check_links() const;

  // Where the symbolic link at `link` finally leads through the links of the
  // archive: the path of an entry, or nothing when it leads to nothing there.
  // Throws FormatError as check_links() does.
  std::optional<std::string> resolve(const std::string& link) const;

 private:
  // What stands at a path. Read past: a file or a symbolic link, whose
  // headers begin at `where`; a hard link stands for what its target stands
  // for, and one to a written entry is `linked`, to links_[where].
  struct Node {
    enum class Kind : std::uint8_t { directory, written, read_past, linked } kind;
    std::uint64_t where = 0;
  };

  // What the walk to an entry's folder does where a folder on the way is
  // missing: records it as a directory (for a new entry), or refuses the
  // entry (for the target of a hard link, which must be there already).
  enum class MissingFolders { create, refuse };

  // Refuses `path` where a folder on its way is not a directory, or missing
  // as `missing` says.
  void check_parents(const std::string& path, MissingFolders missing);
  // What the hard link `link` stands for; refuses it when its target is
  // missing or a directory.
  Node target_of(const Entry& link);
  // Walks `target` from the folder `at` as the system would, through the
  // links of the archive, leaving in `at` where it leads; refuses the link
  // `link` when the walk climbs out of the payload folder, `at`'s first part.
  // False where the system would stop short: a part missing, a part after a
  // file, more links than `links_left`.
  bool follow(std::vector<std::string>& at, std::string_view target, unsigned& links_left,
              const std::string& link) const;

  std::unordered_map<std::string, Node> nodes_;
  // The written targets of hard links that were not written.
  std::vector<std::string> links_;
  // The symbolic links by path, with their targets; a hard link to one is one
  // more, with the same target.
  std::unordered_map<std::string, std::string> symbolic_links_;
  // The folder of the entry before, which most entries share, once checked.
  std::string checked_parent_;
};

}  // namespace tar
