#include "platform/payload/program_file.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/process/process.hpp"

namespace {

const char* const not_a_program = "o arquivo do programa não é um executável ELF de 64 bits";

template <typename Record>
Record read_record(const ProgramFile& file, std::uint64_t offset) {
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
  handle_ = file.release();
}

ProgramFile::~ProgramFile() { ::close(static_cast<int>(handle_)); }

std::size_t ProgramFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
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
  const auto header = read_record<Elf64_Ehdr>(*this, 0);
  if (std::equal(header.e_ident, header.e_ident + SELFMAG, ELFMAG) == false || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr) || (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr)))
    throw Failure("não foi possível ler o programa", path_, not_a_program);

  std::uint64_t end = header.e_ehsize;
  end = std::max(end, header.e_phoff + std::uint64_t{header.e_phnum} * header.e_phentsize);
  for (unsigned index = 0; index < header.e_phnum; ++index) {
    auto segment = read_record<Elf64_Phdr>(*this, header.e_phoff + index * sizeof(Elf64_Phdr));
    end = std::max(end, segment.p_offset + segment.p_filesz);
  }

  std::uint64_t sections = header.e_shnum;
  // With very many sections, the first section header holds their number.
  if (sections == 0 && header.e_shoff != 0) sections = read_record<Elf64_Shdr>(*this, header.e_shoff).sh_size;
  end = std::max(end, header.e_shoff + sections * sizeof(Elf64_Shdr));
  for (std::uint64_t index = 0; index < sections; ++index) {
    auto section = read_record<Elf64_Shdr>(*this, header.e_shoff + index * sizeof(Elf64_Shdr));
    if (section.sh_type != SHT_NOBITS) end = std::max(end, section.sh_offset + section.sh_size);
  }
  return end;
}

std::optional<std::uint64_t> ProgramFile::appended_end() const { return size_; }
