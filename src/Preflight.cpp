#include "Preflight.hpp"

#include <system_error>

#include "Json.hpp"
#include "platform/base/failure.hpp"
#include "platform/files/disk_space.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/file_ops.hpp"
#include "text/json_text.hpp"

namespace {

using file_system::Kind;

// Every text that the run sets in the configuration file must be UTF-8: the
// file's writer refuses any other (it takes surrogates only as the reader
// keeps them from an earlier file's escapes).
void check_answers_are_text(const ConfigRecord& new_data) {
  for (auto member = new_data.begin(); member != new_data.end(); ++member)
    if (!json_text::is_utf8_text(member.value()))
      throw Failure("não será possível gravar a resposta", member.key(), "não é texto UTF-8 válido");
}

// Why something that is not a regular file cannot be read as the earlier configuration.
std::string not_a_file(Kind kind) {
  switch (kind) {
    case Kind::directory:
      return "é um diretório, não um arquivo comum";
    case Kind::fifo:
      return "é um FIFO (pipe nomeado), não um arquivo comum";
    case Kind::device:
      return "é um dispositivo, não um arquivo comum";
    case Kind::socket:
      return "é um socket, não um arquivo comum";
    default:
      return "não é um arquivo comum";
  }
}

// The configuration file that the run is going to write, as the checks need it.
struct ConfigurationFile {
  // The file that takes the new content: the path itself, or where a link there leads.
  std::string replaced;
  std::string text;
};

// The earlier configuration file at `path`, if there is one, must be a regular
// file (or a link to one) that can be read; its kind is told without opening
// it, so that a FIFO or a device is never opened. A link that leads nowhere is
// absent to the reader; the writer's own rule then says whether it can follow
// it (on POSIX it creates the file that the link names, in that file's folder).
ConfigurationFile check_earlier_configuration(const InstallationPlan& plan, const std::string& path) {
  const file_system::PathKind found = file_system::kind_of(path);
  if (found.failure) throw Failure("não será possível ler o arquivo", path, found.failure);
  if (found.kind != Kind::absent && found.kind != Kind::regular_file)
    throw Failure("não será possível ler o arquivo", path, not_a_file(found.kind));
  std::error_code unfollowed;
  ConfigurationFile file{file_ops::final_target(path, unfollowed), {}};
  if (unfollowed) throw Failure("não foi possível gravar o arquivo", path, unfollowed);
  // Reading it is the test that it can be read; the text is what will be written.
  file.text = configuration_text(plan.config_file, plan.default_structure, plan.new_data);
  return file;
}

// Whether a directory that the run writes in is made by the run when missing.
enum class WhenMissing { made, refused };

// A directory that the run writes in, and where it is looked at: the directory
// itself, or the nearest parent in which it would be made.
struct Destination {
  std::string directory;
  std::string existing;
};

// Where the run can write in `directory`; throws when it cannot.
Destination check_writable(const std::string& directory, WhenMissing when_missing) {
  const file_system::NearestDirectory nearest = file_system::nearest_directory(directory);
  const bool there = nearest.path == directory;
  const char* const action =
      there ? "não será possível gravar no diretório" : "não será possível criar o diretório";
  if (nearest.failure) throw Failure(action, directory, nearest.failure);
  if (!there && when_missing == WhenMissing::refused)
    throw Failure("não será possível gravar no diretório", directory,
                  std::make_error_code(std::errc::no_such_file_or_directory));
  if (auto error = file_system::writable_directory(nearest.path)) throw Failure(action, directory, error);
  return {directory, nearest.path};
}

// `number` with a dot between each group of three digits.
std::string with_separators(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
  return digits;
}

// Every file of the payload folder is written anew beside the earlier one,
// which goes only once all are ready: the whole folder's room is needed, and
// the configuration file's and the libraries' beside it.
void check_room(const InstallationPlan& plan, const std::vector<Destination>& destinations,
                const ConfigurationFile& config, const std::string& config_folder) {
  // Sizes and links come from the payload's own entries; a damaged payload stops here.
  const std::vector<PayloadEntry> payload = payload_entries(plan.payload_folder);
  std::vector<SpaceNeed> needs;
  for (const Destination& destination : destinations) {
    const disk_space::Room room = disk_space::room_of(destination.existing);
    SpaceNeed need{destination.directory, room.device, room.available, 0};
    if (destination.directory == destination_directory)
      for (const PayloadEntry& entry : payload)
        need.needed += entry.folder ? room.block_size : disk_space::whole_blocks(entry.size, room.block_size);
    if (destination.directory == config_folder)
      need.needed += disk_space::whole_blocks(config.text.size(), room.block_size);
    if (destination.directory == plan.library_directory)
      for (const std::string& library : plan.libraries)
        for (const PayloadEntry& entry : payload)
          if (!entry.folder && entry.relative == library)
            need.needed += disk_space::whole_blocks(entry.size, room.block_size);
    // The journal of the commit.
    if (destination.directory == destination_directory) need.needed += room.block_size;
    needs.push_back(need);
  }
  const std::optional<Shortfall> shortfall = first_shortfall(needs);
  if (!shortfall) return;
  std::string sharing;
  for (std::size_t index = 1; index < shortfall->directories.size(); ++index)
    sharing += ", com os de '" + shortfall->directories[index] + "'";
  if (!sharing.empty()) sharing += ", no mesmo sistema de arquivos,";
  throw Failure("não há espaço suficiente em", shortfall->directories.front(),
                "são necessários " + with_separators(shortfall->needed) + " bytes" + sharing + " e há " +
                    with_separators(shortfall->available) + " livres");
}

}  // namespace

void ensure_installation_can_finish(const InstallationPlan& plan) {
  check_answers_are_text(plan.new_data);

  const std::string config_path = file_system::join(destination_directory, plan.config_file);
  const ConfigurationFile config = check_earlier_configuration(plan, config_path);

  std::vector<Destination> destinations{check_writable(destination_directory, WhenMissing::made)};
  // A link's file is replaced beside it, in a folder that the run does not make.
  const std::string config_folder =
      config.replaced == config_path ? destination_directory : file_system::parent_of(config.replaced);
  if (config_folder != destination_directory)
    destinations.push_back(check_writable(config_folder, WhenMissing::refused));
  if (!plan.libraries.empty()) destinations.push_back(check_writable(plan.library_directory, WhenMissing::refused));

  check_room(plan, destinations, config, config_folder);
}

std::optional<Shortfall> first_shortfall(const std::vector<SpaceNeed>& needs) {
  for (std::size_t first = 0; first < needs.size(); ++first) {
    Shortfall on_device{{}, 0, needs[first].available};
    bool seen_before = false;
    for (std::size_t index = 0; index < needs.size(); ++index) {
      if (needs[index].device != needs[first].device) continue;
      if (index < first) seen_before = true;
      on_device.directories.push_back(needs[index].directory);
      on_device.needed += needs[index].needed;
    }
    if (!seen_before && on_device.needed > on_device.available) return on_device;
  }
  return std::nullopt;
}
