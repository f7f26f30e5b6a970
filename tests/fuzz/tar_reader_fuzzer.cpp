// Feeds arbitrary octets, as a damaged or hostile payload archive, to the
// streaming tar reader and to the checks of the archive's layout, the way the
// unpacking reads them: entry by entry, every entry recorded in a tar::Layout
// (the data of a written one read, that of one read past skipped), then its
// links checked. Each entry is read again from its offset, and so is what a
// hard link stands in for. Built with libFuzzer,
// AddressSanitizer and UndefinedBehaviorSanitizer by tests/fuzz/run.
//
// The input is the archive itself; its last octet and its length also say how
// it is cut into chunks, whether the source skips data, and which entries count
// as written (Plan), so that the seeds are archives as `cmake -E tar
// --format=pax` and GNU tar write them, whose last octet is padding.
// tar::FormatError is the answer expected of a damaged archive; anything else
// (a sanitizer's report, another exception, a broken promise of the headers)
// is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/payload/tar_layout.hpp"
#include "platform/payload/tar_reader.hpp"

namespace {

constexpr std::size_t block_size = 512;

// How the archive is cut into chunks and which entries are written, from one octet.
struct Plan {
  explicit Plan(std::uint8_t octet) : octet(octet) {}

  // The plan of an input: its last octet, and its size beyond whole blocks,
  // mixed with a constant that gives an archive as the tools write it (ending
  // in a zero octet, whole blocks) varying chunks, skipping, and some entries
  // written and some read past: the plan that reaches most.
  static Plan of(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t last = size == 0 ? 0 : data[size - 1];
    return Plan(static_cast<std::uint8_t>(last ^ (size % block_size) ^ 0xab));
  }

  // The size of the next chunk: whole blocks, 1 to 8 of them alike, or 1 to 16
  // varying from chunk to chunk; or everything in one chunk.
  std::size_t next_chunk_size(std::uint32_t& state) const {
    if (octet & 0x40) return SIZE_MAX;
    if (!(octet & 0x08)) return (1 + (octet & 0x07)) * block_size;
    // xorshift32: the same cut each time for the same octet.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (1 + state % 16) * block_size;
  }

  // Whether the source skips data where the reader asks it to.
  bool skips() const { return octet & 0x80; }

  // Whether the entry `index`, at `path`, is written or only read past.
  tar::Layout::Use use_of(std::size_t index, const std::string& path) const {
    bool written = true;
    switch ((octet >> 4) & 0x03) {
      case 0: written = true; break;
      case 1: written = false; break;
      case 2: written = index % 2 == 0; break;
      default: {
        // By the first part of the path, as the unpacking selects a payload folder.
        unsigned sum = 0;
        for (char character : std::string_view(path).substr(0, path.find('/'))) sum += static_cast<unsigned char>(character);
        written = sum % 2 == 0;
        break;
      }
    }
    return written ? tar::Layout::Use::written : tar::Layout::Use::read_past;
  }

  std::uint8_t octet;
};

// The archive from `offset` on, in chunks as the plan cuts them. Each chunk is
// a copy of its own exact size, freed at the next call, so that reading past a
// chunk or keeping one too long is an AddressSanitizer report.
class Chunks : public tar::ChunkSource {
 public:
  Chunks(std::span<const std::byte> archive, const Plan& plan) : rest_(archive), plan_(plan), state_(plan.octet | 0x100) {}

  std::span<const std::byte> next_chunk() override {
    const std::size_t size = std::min(rest_.size(), plan_.next_chunk_size(state_));
    chunk_ = std::make_unique<std::byte[]>(size);
    std::copy(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(size), chunk_.get());
    rest_ = rest_.subspan(size);
    return {chunk_.get(), size};
  }

  // Moves past `size` bytes where the plan lets it and the archive holds them;
  // otherwise the reader reads them (and finds the archive cut short).
  bool skip(std::uint64_t size) override {
    if (!plan_.skips() || size > rest_.size()) return false;
    chunk_.reset();
    rest_ = rest_.subspan(static_cast<std::size_t>(size));
    return true;
  }

 private:
  std::span<const std::byte> rest_;
  const Plan& plan_;
  std::uint32_t state_;
  std::unique_ptr<std::byte[]> chunk_;
};

// A promise of the headers that the input breaks: a finding.
[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "tar_reader_fuzzer: %s\n", promise);
  std::abort();
}

// What Entry::path promises: relative, its parts joined by "/", without "."
// or ".." parts or a trailing "/", never empty; and relative_path keeps it.
void check_tidy(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') broken("an untidy path");
  for (std::string_view rest = path; !rest.empty();) {
    const std::string_view part = rest.substr(0, rest.find('/'));
    rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    if (part.empty() || part == "." || part == "..") broken("an untidy part");
  }
  if (tar::relative_path(path) != path) broken("relative_path changes a tidy path");
}

// All data of the entry that `reader` gave last; how much of it there was.
std::uint64_t read_all_data(tar::Reader& reader) {
  std::uint64_t total = 0;
  for (auto piece = reader.next_data(); !piece.empty(); piece = reader.next_data()) {
    // Touch every octet, so that a piece outside its chunk is reported.
    volatile unsigned sum = 0;
    for (std::byte octet : piece) sum = sum + static_cast<unsigned>(octet);
    total += piece.size();
  }
  return total;
}

bool same_time(tar::Time left, tar::Time right) {
  return left.seconds == right.seconds && left.nanoseconds == right.nanoseconds;
}

bool same_entry(const tar::Entry& left, const tar::Entry& right) {
  return left.type == right.type && left.path == right.path && left.link_target == right.link_target &&
         left.mode == right.mode && left.size == right.size && same_time(left.modified, right.modified) &&
         same_time(left.accessed, right.accessed);
}

// The entry whose headers begin at `offset`, read by a Reader of its own: an
// entry that was read once already, which must read again (its data too when
// `with_data`) whatever the chunks.
struct ReadAgain {
  ReadAgain(std::span<const std::byte> archive, std::uint64_t offset, const Plan& plan, bool with_data)
      : chunks(archive.subspan(static_cast<std::size_t>(offset)), plan), reader(chunks) {
    try {
      entry = reader.next_entry();
      if (entry && with_data && read_all_data(reader) != entry->size) broken("data read again cut short");
    } catch (const tar::FormatError&) {
      broken("an entry that does not read again");
    }
  }
  Chunks chunks;
  tar::Reader reader;
  std::optional<tar::Entry> entry;
};

// Gives each block that holds a ustar header (its magic at 257) the checksum
// of its octets, which a mutation rarely keeps: without it nearly every mutant
// header is refused before anything after the checksum is read.
void fix_checksums(std::uint8_t* data, std::size_t size) {
  for (std::size_t start = 0; start + block_size <= size; start += block_size) {
    std::uint8_t* block = data + start;
    if (std::memcmp(block + 257, "ustar", 5) != 0) continue;
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t index = 0; index < block_size; ++index) sum += block[index];
    char field[9];
    std::snprintf(field, sizeof field, "%06o", sum & 0777777);
    std::memcpy(block + 148, field, 7);  // six digits and a NUL, the blank after them kept
  }
}

}  // namespace

// libFuzzer's own mutations, then, but for one mutant in eight, which keeps
// what they did to the checksums, the checksums made right again. What is
// kept in the corpus is what the reader read, so that it reads the same again.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (seed % 8 != 0) fix_checksums(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> archive(reinterpret_cast<const std::byte*>(data), size);
  const Plan plan(Plan::of(data, size));

  // relative_path on its own, over the first line of the input.
  {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view line = text.substr(0, std::min<std::size_t>(text.find('\n'), 256));
    try {
      const std::string tidy = tar::relative_path(line);
      if (!tidy.empty()) check_tidy(tidy);
    } catch (const tar::FormatError&) {
    }
  }

  Chunks chunks(archive, plan);
  tar::Reader reader(chunks);
  tar::Layout layout;
  std::set<std::string> written;
  std::vector<std::string> symbolic_links;
  try {
    for (std::size_t index = 0;; ++index) {
      std::optional<tar::Entry> entry = reader.next_entry();
      if (!entry) break;
      const std::uint64_t offset = reader.entry_offset();
      if (offset >= size) broken("an entry that begins past the archive");

      check_tidy(entry->path);
      if (entry->type == tar::Entry::Type::hard_link) check_tidy(entry->link_target);
      if (entry->mode > 07777) broken("mode bits beyond the permissions");
      if (entry->type != tar::Entry::Type::file && entry->size != 0) broken("data of an entry that is no file");

      // A Reader of the archive from the entry's offset reads that entry again.
      {
        ReadAgain again(archive, offset, plan, false);
        if (!again.entry || !same_entry(*again.entry, *entry)) broken("the entry read again differs");
      }

      const tar::Layout::Use use = plan.use_of(index, entry->path);
      const std::optional<tar::Layout::StandIn> stand_in = layout.add(*entry, offset, use);
      if (stand_in) {
        if (entry->type != tar::Entry::Type::hard_link || use != tar::Layout::Use::written)
          broken("a stand-in for what is no written hard link");
        if (!stand_in->link_target.empty()) {
          if (!written.contains(stand_in->link_target)) broken("a stand-in's target that was not written");
        } else {
          // The entry read past that the link stands for: read again, data and all.
          if (stand_in->entry_offset >= offset) broken("a stand-in that is not an earlier entry");
          ReadAgain again(archive, stand_in->entry_offset, plan, true);
          if (!again.entry) broken("a stand-in where no entry is");
          if (again.entry->type != tar::Entry::Type::file && again.entry->type != tar::Entry::Type::symbolic_link)
            broken("a stand-in that is neither a file nor a symbolic link");
        }
      }
      if (use == tar::Layout::Use::written) written.insert(entry->path);
      if (entry->type == tar::Entry::Type::symbolic_link) symbolic_links.push_back(entry->path);

      // As the unpacking does: a written entry's data read to its end, a read-past
      // one's left for next_entry() to move past (by skipping, where the source can).
      if (use == tar::Layout::Use::written) {
        if (read_all_data(reader) != entry->size) broken("data that is not the entry's size");
        if (!reader.next_data().empty()) broken("data after the end of the entry's");
      }
    }
    layout.check_links();
    // Where each link finally leads, as the installation's plan asks.
    for (const std::string& link : symbolic_links)
      (void)layout.resolve(link);
  } catch (const tar::FormatError&) {
    // A damaged archive, or an entry that must not be unpacked: as expected.
  }
  return 0;
}
