#include "platform/payload/embedded_payload.hpp"

#include <map>
#include <optional>

#include "platform/base/failure.hpp"
#include "platform/payload/payload_archive.hpp"
#include "platform/payload/program_file.hpp"
#include "platform/payload/tar_reader.hpp"

namespace embedded_payload {
namespace {

// Where in the program file the archive starts, and what its trailer says.
struct Located {
  std::uint64_t archive_offset = 0;
  payload_archive::Trailer trailer;
};

// The payload appended to the program, which ends where the program's
// signature, if it has one, starts; nothing when nothing was appended. Throws
// Failure when what was appended is not a whole payload.
std::optional<Located> locate(const ProgramFile& program) {
  const std::uint64_t image_end = program.image_end();
  const auto end = program.appended_end();
  if (!end) throw Failure(payload_archive::damaged, program.path(), "o final do arquivo está faltando ou danificado");
  if (*end == image_end) return std::nullopt;
  if (*end < image_end + payload_archive::trailer_size)
    throw Failure(payload_archive::damaged, program.path(), "o final do arquivo está faltando");

  std::string bytes(payload_archive::trailer_size, '\0');
  program.read_at(*end - bytes.size(), bytes.data(), bytes.size());
  auto trailer = payload_archive::parse_trailer(bytes);
  if (!trailer || image_end + trailer->archive_size + payload_archive::trailer_size != *end)
    throw Failure(payload_archive::damaged, program.path(), "o final do arquivo está faltando ou danificado");
  return Located{image_end, *trailer};
}

// `folder` in the form of the archive's paths ("./Client/" is "Client"). A
// path that would leave the payload stays as it is: no entry has it.
std::string as_entry_path(std::string_view folder) {
  try {
    return tar::relative_path(folder);
  } catch (const tar::FormatError&) {
    return std::string(folder);
  }
}

// The program, opened once, and its payload, located once; the main thread's alone.
struct Program {
  ProgramFile file;
  std::optional<Located> payload = locate(file);
  std::map<std::string, payload_plan::Plan, std::less<>> plans;

  payload_archive::ReadAt reader() const {
    return [this](std::uint64_t offset, void* buffer, std::size_t size) { return file.read_at(offset, buffer, size); };
  }
};

Program& program() {
  static Program opened;
  return opened;
}

}  // namespace

bool carried() { return program().payload.has_value(); }

std::string program_path() { return program().file.path(); }

const payload_plan::Plan& plan_of(std::string_view folder) {
  Program& opened = program();
  const std::string wanted = as_entry_path(folder);
  if (auto known = opened.plans.find(wanted); known != opened.plans.end()) return known->second;
  auto plan = payload_plan::survey(opened.reader(), opened.payload->archive_offset, opened.payload->trailer, wanted,
                                   opened.file.path());
  return opened.plans.emplace(wanted, std::move(plan)).first->second;
}

void stage(std::string_view folder, const std::string& destination, transaction::Transaction& transaction,
           std::optional<std::uint32_t> mode) {
  Program& opened = program();
  payload_archive::stage(opened.reader(), opened.payload->archive_offset, opened.payload->trailer, plan_of(folder),
                         destination, transaction, opened.file.path(), mode);
}

}  // namespace embedded_payload
