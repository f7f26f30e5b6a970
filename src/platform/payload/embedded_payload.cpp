#include "platform/payload/embedded_payload.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/console/interruption.hpp"
#include "platform/files/temporary_folder.hpp"
#include "platform/payload/payload_archive.hpp"
#include "platform/payload/program_file.hpp"
#include "platform/payload/tar_reader.hpp"

namespace embedded_payload {
namespace {

// The unpacked payload, removed when this goes and when the run is interrupted.
struct Unpacked {
  TemporaryFolder folder;
  // The payload folders unpacked into it, in the form of the archive's paths.
  std::vector<std::string> folders;
  interruption::Cleanup cleanup{[this] { folder.remove(); }};
};

// unpacked_folder() and discard() run on the main thread, and discard() also
// in the handler of an unexpected failure, on whichever thread the failure
// ended, just before the process ends. The interruption, on a thread of its
// own (the POSIX signal watcher, the thread that Windows starts for a console
// event), reaches the folder only through its cleanup, and
// TemporaryFolder::remove() acts only once.
std::unique_ptr<Unpacked> unpacked;
bool without_payload = false;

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

}  // namespace

std::optional<std::string> unpacked_folder(std::string_view folder) {
  if (without_payload) return std::nullopt;
  const std::string wanted = as_entry_path(folder);
  if (unpacked && std::any_of(unpacked->folders.begin(), unpacked->folders.end(), [&wanted](const std::string& done) {
        return payload_archive::lies_within(wanted, done);
      }))
    return unpacked->folder.path();

  ProgramFile program;
  auto payload = locate(program);
  if (!payload) {
    without_payload = true;
    return std::nullopt;
  }
  // Until it is complete and checked, the folder goes away with any failure,
  // with what earlier calls unpacked into it.
  auto fresh = unpacked ? std::move(unpacked) : std::make_unique<Unpacked>();
  const auto read_at = [&program](std::uint64_t offset, void* buffer, std::size_t size) {
    return program.read_at(offset, buffer, size);
  };
  payload_archive::unpack(read_at, payload->archive_offset, payload->trailer, fresh->folder.path(),
                          {wanted, fresh->folders}, program.path());
  fresh->folders.push_back(wanted);
  unpacked = std::move(fresh);
  return unpacked->folder.path();
}

void discard() noexcept { unpacked.reset(); }

}  // namespace embedded_payload
