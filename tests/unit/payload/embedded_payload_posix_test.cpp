// The plan of a payload folder from an archive of more than 4 GiB in a file on
// disk, read with pread as the program reads its own file: a sparse file,
// whose large entries are holes, so that nothing of their data is written.

#include "platform/payload/payload_plan.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/base/unique_fd.hpp"
#include "platform/payload/payload_archive.hpp"
#include "scratch_folder.hpp"
#include "tar_builder.hpp"

namespace {

constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;

// The archive, written piece by piece at its place in the file, its large
// entries' data left as holes.
struct SparseArchive {
  // Where the archive begins in the file, as after a program's image.
  static constexpr std::uint64_t start = 4096;
  std::vector<std::pair<std::uint64_t, std::string>> pieces;
  std::uint64_t size = 0;

  // Puts `tar`'s bytes next; answers where they begin in the archive.
  std::uint64_t put(const TarBuilder& tar) {
    pieces.emplace_back(size, tar.bytes);
    const std::uint64_t at = size;
    size += tar.bytes.size();
    return at;
  }
  // Leaves the data of an entry of `data_size` bytes, with its padding, as a hole.
  void hole(std::uint64_t data_size) { size += data_size + (512 - data_size % 512) % 512; }

  // Writes it to `path`, followed by its trailer (whose digest is not the
  // archive's: a survey reads only headers, and checks none).
  void write(const std::string& path) const {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    const std::string length = std::to_string(size);
    const std::string trailer =
        std::string(payload_archive::trailer_magic) + std::string(20 - length.size(), '0') + length + " " +
        std::string(64, '0') + "\n";
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(start + size + trailer.size())), 0);
    for (const auto& [at, bytes] : pieces)
      ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(start + at)),
                static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::pwrite(file.get(), trailer.data(), trailer.size(), static_cast<off_t>(start + size)),
              static_cast<ssize_t>(trailer.size()));
  }
};

// Each item of a plan as a line: its path, kind, size, the offset of the entry
// that holds its data and whether that is its own.
std::vector<std::string> lines_of(const payload_plan::Plan& plan) {
  std::vector<std::string> lines;
  for (const auto& item : plan.items)
    lines.push_back((item.relative.empty() ? "." : item.relative) +
                    (item.kind == payload_plan::Item::Kind::folder ? " folder" : " file") + " " +
                    std::to_string(item.size) + " at " + std::to_string(item.entry_offset) +
                    (item.own_entry ? " own" : ""));
  return lines;
}

TEST(PayloadPlan, ASparseArchivePastFourGibibytesIsSurveyedFromItsHeaders) {
  const std::uint64_t first_size = 4 * gibibyte + 7, second_size = 10 * gibibyte + 3;
  SparseArchive archive;
  TarBuilder start;
  start.directory("Concentrator").header({.name = "Concentrator/first", .size = first_size});
  archive.put(start);
  archive.hole(first_size);
  TarBuilder middle;
  middle.file("Concentrator/small", "small").pax({"size=" + std::to_string(second_size)}).header({.name = "Client/second"});
  const std::uint64_t small_at = archive.put(middle), second_at = small_at + 1024;
  archive.hole(second_size);
  TarBuilder end;
  end.header({.name = "Concentrator/copy", .type = '1', .link_name = "Concentrator/first"})
      .header({.name = "Concentrator/again", .type = '1', .link_name = "Client/second"})
      .end();
  archive.put(end);
  ASSERT_GT(archive.size, 14 * gibibyte);

  ScratchFolder scratch;
  const std::string path = scratch / "installer";
  archive.write(path);
  if (HasFatalFailure()) return;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  std::uint64_t read = 0;
  const payload_archive::ReadAt read_at = [&](std::uint64_t offset, void* buffer, std::size_t size) {
    const ssize_t count = ::pread(file.get(), buffer, size, static_cast<off_t>(offset));
    read += count > 0 ? static_cast<std::uint64_t>(count) : 0;
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  };

  const std::uint64_t file_size = SparseArchive::start + archive.size + payload_archive::trailer_size;
  std::string trailer_bytes(payload_archive::trailer_size, '\0');
  ASSERT_EQ(read_at(file_size - trailer_bytes.size(), trailer_bytes.data(), trailer_bytes.size()),
            trailer_bytes.size());
  const auto trailer = payload_archive::parse_trailer(trailer_bytes);
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->archive_size, archive.size);

  const auto concentrator = payload_plan::survey(read_at, SparseArchive::start, *trailer, "Concentrator", path);
  EXPECT_EQ(lines_of(concentrator), (std::vector<std::string>{
                                        ". folder 0 at 0",
                                        "first file " + std::to_string(first_size) + " at 512 own",
                                        "small file 5 at " + std::to_string(small_at) + " own",
                                        "copy file " + std::to_string(first_size) + " at 512",
                                        "again file " + std::to_string(second_size) + " at " + std::to_string(second_at),
                                    }));
  const auto client = payload_plan::survey(read_at, SparseArchive::start, *trailer, "Client", path);
  EXPECT_EQ(lines_of(client), (std::vector<std::string>{"second file " + std::to_string(second_size) + " at " +
                                                        std::to_string(second_at) + " own"}));
  // Headers only: the data between them was skipped, not read.
  EXPECT_LT(read, std::uint64_t{1} << 20);
}

}  // namespace
