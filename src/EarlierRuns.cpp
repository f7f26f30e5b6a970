#include "EarlierRuns.hpp"

#include <cstdint>
#include <system_error>

#include "Config.hpp"
#include "Json.hpp"
#include "platform/console/console.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/recover.hpp"

namespace {

// The largest journal that a run of this installer writes, from the roles'
// plans: each entry's lines at most (its path, escaped, twice), the
// libraries and the configuration file well within the rest.
std::uint64_t largest_journal(std::initializer_list<std::string_view> payload_folders) {
  std::uint64_t largest = 1 << 20;
  for (const std::string_view folder : payload_folders)
    for (const PayloadEntry& entry : payload_entries(std::string(folder)))
      largest += 2 * (3 * (destination_directory.size() + entry.relative.size()) + 200);
  return largest;
}

// The folders of the files that the roles' configuration files lead to, where
// they are links out of the installation directory: staged files lie there too.
std::vector<std::string> configuration_link_folders() {
  std::vector<std::string> folders;
  for (const std::string* name : {&json_concentrator_file, &json_client_file}) {
    const std::string path = file_system::join(destination_directory, *name);
    std::error_code error;
    const std::string target = file_ops::final_target(path, error);
    if (!error && target != path) folders.push_back(file_system::parent_of(target));
  }
  return folders;
}

}  // namespace

void finish_earlier_runs(const std::vector<std::string>& other_places,
                         std::initializer_list<std::string_view> payload_folders) {
  const auto largest = [payload_folders] { return largest_journal(payload_folders); };
  switch (transaction::finish_interrupted_commit(destination_directory, largest)) {
    case transaction::Recovery::finished:
      console::write_line("✔ A instalação interrompida anteriormente foi concluída.");
      break;
    case transaction::Recovery::undone:
      console::write_line("✔ A instalação interrompida anteriormente foi desfeita.");
      break;
    case transaction::Recovery::none:
      break;
  }
  std::vector<std::string> folders = other_places;
  for (auto& folder : configuration_link_folders()) folders.push_back(std::move(folder));
  transaction::remove_leftovers(folders, {destination_directory});
}
