#include "platform/payload/payload_plan.hpp"

#include <memory>

#include "platform/base/failure.hpp"
#include "platform/payload/tar_layout.hpp"
#include "platform/payload/tar_reader.hpp"

namespace payload_plan {
namespace {

// Headers are read in pieces of this size, and the data between them skipped.
constexpr std::size_t header_chunk = 16 << 10;

// How deep links to folders may lead into one another before they count as a loop.
constexpr int deepest_links = 40;

// The archive's bytes, read around the data that the reader skips.
class HeaderChunks : public tar::ChunkSource {
 public:
  HeaderChunks(const payload_archive::ReadAt& read_at, std::uint64_t offset, std::uint64_t size,
               const std::string& shown_path)
      : read_at_(read_at), offset_(offset), end_(offset + size), shown_path_(shown_path),
        buffer_(std::make_unique<std::byte[]>(header_chunk)) {}

  std::span<const std::byte> next_chunk() override {
    if (offset_ >= end_) return {};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - offset_, header_chunk));
    if (read_at_(offset_, buffer_.get(), wanted) != wanted)
      throw Failure(payload_archive::damaged, shown_path_, "o arquivo termina antes do fim");
    offset_ += wanted;
    return {buffer_.get(), wanted};
  }

  bool skip(std::uint64_t size) override {
    if (size > end_ - offset_) throw tar::FormatError("o conteúdo termina antes do fim");
    offset_ += size;
    return true;
  }

 private:
  const payload_archive::ReadAt& read_at_;
  std::uint64_t offset_, end_;
  const std::string& shown_path_;
  std::unique_ptr<std::byte[]> buffer_;
};

file_ops::Status status_of(const tar::Entry& entry) {
  return {entry.mode, {entry.accessed.seconds, entry.accessed.nanoseconds},
          {entry.modified.seconds, entry.modified.nanoseconds}};
}

// What the archive holds at a path, as far as the plan needs it.
struct Held {
  tar::Entry::Type type;
  file_ops::Status status;
  std::uint64_t size = 0;
  // For a file, or a hard link, the entry that holds the data.
  std::uint64_t data_entry = 0;
  // Where the entry's own headers begin.
  std::uint64_t own_entry = 0;
};

struct Survey {
  tar::Layout layout;
  std::unordered_map<std::string, Held> held;
  // The paths of the entries within the folder, in the archive's order: the
  // keys of `held`, which stay where they are as it grows.
  std::vector<const std::string*> within;
  Plan plan;

  std::string below(const std::string& path, const std::string& top) const {
    if (top.empty()) return path;
    return path.size() == top.size() ? std::string() : path.substr(top.size() + 1);
  }

  // Folders that the archive holds entries in but has no entry of its own
  // for, as the file system would make them: mode 0755, and the time of the
  // first entry inside.
  void hold_parents(const std::string& path, const file_ops::Status& status) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      held.try_emplace(path.substr(0, slash), Held{tar::Entry::Type::directory, {0755, status.accessed, status.modified}});
  }

  // Where the symbolic link at `path` leads, refused when that is nothing or
  // a folder that holds the link (its copy would hold a copy again).
  std::string leads_to(const std::string& path) const {
    const auto found = layout.resolve(path);
    if (!found || !held.count(*found)) throw tar::FormatError("ligação simbólica que não leva a nada: '" + path + "'");
    if (payload_archive::lies_within(path, *found)) throw tar::FormatError("ligação simbólica em ciclo: '" + path + "'");
    return *found;
  }

  // Adds the entry at `path` of the archive as the item at `relative`,
  // following a symbolic link, and for a folder everything in it.
  void add(const std::string& path, const std::string& relative, int depth) {
    const Held& entry = held.at(path);
    if (entry.type == tar::Entry::Type::symbolic_link) {
      if (depth == deepest_links) throw tar::FormatError("ligação simbólica em ciclo: '" + path + "'");
      return add_copy(leads_to(path), relative, depth + 1);
    }
    if (entry.type == tar::Entry::Type::directory) {
      plan.items.push_back({Item::Kind::folder, relative, entry.status, 0, 0, false});
      return;
    }
    plan.items.push_back({Item::Kind::file, relative, entry.status, entry.size, entry.data_entry, false});
  }

  // What `path` leads to, installed at `relative` as a copy, with all that a folder holds.
  void add_copy(const std::string& path, const std::string& relative, int depth) {
    add(path, relative, depth);
    if (held.at(path).type != tar::Entry::Type::directory) return;
    for (const std::string* inside : within)
      if (inside->size() > path.size() && payload_archive::lies_within(*inside, path))
        add(*inside, relative + "/" + below(*inside, path), depth);
  }
};

}  // namespace

Plan survey(const payload_archive::ReadAt& read_at, std::uint64_t offset, const payload_archive::Trailer& trailer,
            const std::string& folder, const std::string& shown_path) {
  HeaderChunks chunks(read_at, offset, trailer.archive_size, shown_path);
  tar::Reader reader(chunks);
  Survey survey;
  std::vector<std::string> links;
  try {
    while (auto entry = reader.next_entry()) {
      const bool inside = payload_archive::lies_within(entry->path, folder);
      survey.layout.add(*entry, reader.entry_offset(), inside ? tar::Layout::Use::written : tar::Layout::Use::read_past);
      Held held{entry->type, status_of(*entry), entry->size, reader.entry_offset(), reader.entry_offset()};
      if (entry->type == tar::Entry::Type::hard_link) {
        // The layout has refused a link to nothing, or to a folder: a hard
        // link is what its target is, a file's copy or one more symbolic link.
        held = survey.held.at(entry->link_target);
        held.own_entry = reader.entry_offset();
      }
      survey.hold_parents(entry->path, held.status);
      const auto [place, fresh] = survey.held.insert_or_assign(entry->path, held);
      if (inside && fresh) survey.within.push_back(&place->first);
      if (held.type == tar::Entry::Type::symbolic_link) links.push_back(entry->path);
    }
    // Every link of the archive, installed or not: the same archive is
    // accepted or refused whichever folder is asked for.
    survey.layout.check_links();
    for (const std::string& link : links) (void)survey.leads_to(link);

    survey.plan.items.reserve(survey.within.size());
    for (const std::string* within : survey.within) {
      const std::string& path = *within;
      const Held& held = survey.held.at(path);
      const std::string relative = survey.below(path, folder);
      survey.add(path, relative, 0);
      if (held.type == tar::Entry::Type::file && held.data_entry == held.own_entry)
        survey.plan.items.back().own_entry = true;
    }
  } catch (const tar::FormatError& error) {
    throw Failure(payload_archive::damaged, shown_path, error.what());
  }
  survey.plan.found = !survey.within.empty();
  return std::move(survey.plan);
}

}  // namespace payload_plan
