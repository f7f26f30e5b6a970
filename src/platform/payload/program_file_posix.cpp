/*
 * Opens the running executable through /proc and works out from its ELF headers where the
 * program's own image stops, so that bytes past that point count as appended. The constructor
 * leaves an open descriptor and the file's size, on which the other methods rely until the
 * destructor closes the descriptor. Header records are fetched by read_record, which goes through
 * read_at, so a file too short for its own tables ends in a Failure naming the program.
 */
#include "platform/payload/program_file.hpp"

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/process/process.hpp"

namespace {

// The ELF records of this build's own class: 64-bit, or 32-bit on armhf.
struct Elf64 {
  using Header = Elf64_Ehdr;
  using Segment = Elf64_Phdr;
  using Section = Elf64_Shdr;
  static constexpr unsigned char elf_class = ELFCLASS64;
};
struct Elf32 {
  using Header = Elf32_Ehdr;
  using Segment = Elf32_Phdr;
  using Section = Elf32_Shdr;
  static constexpr unsigned char elf_class = ELFCLASS32;
};
using OwnElf = std::conditional_t<sizeof(void*) == 8, Elf64, Elf32>;

const char* const not_a_program = sizeof(void*) == 8 ? "o arquivo do programa não é um executável ELF de 64 bits"
                                                     : "o arquivo do programa não é um executável ELF de 32 bits";

template <typename Record>
Record read_record(const ProgramFile& file, std::uint64_t offset) {
  // Filled straight from the file's bytes, so Record must be a plain structure laid out as in the
  // file, in this machine's byte order.
  Record record;
  if (file.read_at(offset, &record, sizeof record) != sizeof record)
    throw Failure("não foi possível ler o programa", file.path(), not_a_program);
  return record;
}

}  // namespace

ProgramFile::ProgramFile() : path_(process::own_executable_path()) {
  // /proc/self/exe is the running file even when its path was replaced since.
  UniqueFd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!file) throw Failure("não foi possível abrir o programa", path_, last_system_error());
  struct stat status;
  if (::fstat(file.get(), &status) != 0) throw Failure("não foi possível ler o programa", path_, last_system_error());
  size_ = static_cast<std::uint64_t>(status.st_size);
  // Given up by the UniqueFd only after the last step that can throw: the destructor does not run
  // for a constructor that threw.
  handle_ = file.release();
}

ProgramFile::~ProgramFile() { ::close(static_cast<int>(handle_)); }

std::size_t ProgramFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    // pread takes its own offset and leaves the descriptor's position alone; a short count just
    // goes round again for the rest.
    ssize_t count = ::pread(static_cast<int>(handle_), static_cast<char*>(buffer) + done, size - done,
                            static_cast<off_t>(offset + done));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw Failure("não foi possível ler o programa", path_, last_system_error());
    }
    done += static_cast<std::size_t>(count);
  }
  return done;
}

std::uint64_t ProgramFile::image_end() const {
  using Header = OwnElf::Header;
  using Segment = OwnElf::Segment;
  using Section = OwnElf::Section;
  const auto header = read_record<Header>(*this, 0);
  if (std::equal(header.e_ident, header.e_ident + SELFMAG, ELFMAG) == false ||
      header.e_ident[EI_CLASS] != OwnElf::elf_class || header.e_phentsize != sizeof(Segment) ||
      (header.e_shnum != 0 && header.e_shentsize != sizeof(Section)))
    throw Failure("não foi possível ler o programa", path_, not_a_program);

  // Offsets in 64 bits whatever the class, so that no sum of them wraps.
  std::uint64_t end = header.e_ehsize;
  // With e_phoff 64 and 13 entries of 56 bytes, the table ends at 64 + 728 = 792.
  end = std::max(end, std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * header.e_phentsize);
  for (unsigned index = 0; index < header.e_phnum; ++index) {
    auto segment = read_record<Segment>(*this, std::uint64_t{header.e_phoff} + index * sizeof(Segment));
    // The size in the file, not p_memsz, which also counts zero-filled memory that the file does
    // not hold.
    end = std::max(end, std::uint64_t{segment.p_offset} + segment.p_filesz);
  }

  std::uint64_t sections = header.e_shnum;
  // With very many sections, the first section header holds their number.
  if (sections == 0 && header.e_shoff != 0) sections = read_record<Section>(*this, header.e_shoff).sh_size;
  // Without a section table both terms are 0 and the end stays as it was.
  end = std::max(end, std::uint64_t{header.e_shoff} + sections * sizeof(Section));
  for (std::uint64_t index = 0; index < sections; ++index) {
    auto section = read_record<Section>(*this, std::uint64_t{header.e_shoff} + index * sizeof(Section));
    // A SHT_NOBITS section such as .bss states a size but takes no bytes in the file; counting it
    // could put the end inside the appended data.
    if (section.sh_type != SHT_NOBITS) end = std::max(end, std::uint64_t{section.sh_offset} + section.sh_size);
  }
  return end;
}

std::optional<std::uint64_t> ProgramFile::appended_end() const { return size_; }
