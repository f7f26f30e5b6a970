#include "Json.hpp"

#include <algorithm>

#include "platform/base/failure.hpp"
#include "platform/console/console.hpp"
#include "platform/files/file_system.hpp"
#include "platform/payload/embedded_payload.hpp"
#include "platform/payload/payload_archive.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/stage_folder.hpp"
#include "platform/transaction/transaction.hpp"
#include "text/json_text.hpp"

namespace {

// A configuration file is a few hundred bytes; one far larger is not one, and
// reading it whole would take memory far beyond the run's.
constexpr std::uint64_t largest_configuration = 1 << 20;

// The entries under the folder `path` of the working directory, below
// `relative`, links followed but never into a folder that holds them.
void list_folder(const std::string& path, const std::string& relative, std::vector<PayloadEntry>& entries,
                 std::vector<std::pair<std::uint64_t, std::uint64_t>>& ancestors) {
  for (const auto& listed : file_ops::list(path)) {
    const std::string inside = file_system::join(path, listed.name);
    const std::string below = relative.empty() ? listed.name : relative + "/" + listed.name;
    std::error_code error;
    const file_ops::Found found = file_ops::look_through(inside, error);
    if (found.kind == file_ops::Found::Kind::file) entries.push_back({below, false, found.size, found.status.mode});
    if (found.kind != file_ops::Found::Kind::directory) continue;
    const std::pair identity(found.device, found.index);
    if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end()) continue;
    entries.push_back({below, true, 0, found.status.mode});
    ancestors.push_back(identity);
    list_folder(inside, below, entries, ancestors);
    ancestors.pop_back();
  }
}

}  // namespace

std::string configuration_text(const std::string& file_name, const ConfigRecord& default_structure,
                               const ConfigRecord& new_data) {
  const std::string file_path = file_system::join(destination_directory, file_name);

  // The writer also takes the surrogates that the reader kept from an earlier
  // file's escapes; what the run sets must be UTF-8 itself.
  const char* const not_text = "um dos valores não é texto UTF-8 válido";
  if (!json_text::is_utf8_text(new_data)) throw Failure("não foi possível gravar o arquivo", file_path, not_text);

  std::error_code error;
  const file_ops::Found earlier = file_ops::look_through(file_path, error);
  if (earlier.kind == file_ops::Found::Kind::file && earlier.size > largest_configuration)
    throw Failure("não foi possível ler o arquivo", file_path,
                  "tem " + std::to_string(earlier.size) + " bytes, mais do que um arquivo de configuração (1 MiB)");

  // An earlier file that is not a JSON object counts as absent.
  ConfigRecord record = default_structure;
  if (auto existing = file_system::read_file(file_path))
    if (auto parsed = json_text::parse_object(*existing)) record = std::move(*parsed);
  json_text::set_members(record, new_data);

  try {
    return json_text::to_one_line(record);
  } catch (const json_text::NotText&) {
    throw Failure("não foi possível gravar o arquivo", file_path, not_text);
  }
}

void create_or_update_json(const std::string& file_name, const ConfigRecord& default_structure,
                           const ConfigRecord& new_data, transaction::Transaction& transaction) {
  const std::string file_path = file_system::join(destination_directory, file_name);
  transaction.stage_text(file_path, configuration_text(file_name, default_structure, new_data));
  transaction.show_after_commit("✅ Configurações salvas no arquivo '" + file_path + "'!");
}

void create_or_update_json(const std::string& file_name, const ConfigRecord& default_structure,
                           const ConfigRecord& new_data) {
  transaction::Transaction transaction(destination_directory);
  create_or_update_json(file_name, default_structure, new_data, transaction);
  transaction.commit();
}

std::string get_embedded_path(const std::string& file_name) {
  if (embedded_payload::carried()) return file_system::join(embedded_payload::program_path(), file_name);
  return file_name;
}

std::vector<PayloadEntry> payload_entries(const std::string& file_name) {
  std::vector<PayloadEntry> entries;
  if (embedded_payload::carried()) {
    for (const auto& item : embedded_payload::plan_of(file_name).items)
      entries.push_back({item.relative, item.kind == payload_plan::Item::Kind::folder, item.size, item.status.mode});
    return entries;
  }
  std::error_code error;
  const file_ops::Found found = file_ops::look_through(file_name, error);
  if (found.kind != file_ops::Found::Kind::directory) return entries;
  entries.push_back({"", true, 0, found.status.mode});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ancestors{{found.device, found.index}};
  list_folder(file_name, "", entries, ancestors);
  return entries;
}

bool extract_embedded_folder(const std::string& file_name, const std::string& destination,
                             transaction::Transaction& transaction, std::optional<std::uint32_t> mode) {
  const bool carried = embedded_payload::carried();
  const bool found = carried ? embedded_payload::plan_of(file_name).found : file_system::exists(file_name);
  if (!found) {
    console::write_line("A pasta '" + file_name + "' não foi encontrada!");
    return false;
  }
  if (transaction.make_folders(destination))
    transaction.show_after_commit("Diretório '" + destination + "' criado!");
  if (carried)
    embedded_payload::stage(file_name, destination, transaction, mode);
  else
    transaction::stage_folder(file_name, destination, transaction, mode);
  transaction.show_after_commit("✔ Pasta '" + file_name + "' extraída para '" + destination + "'.");
  return true;
}

bool extract_embedded_folder(const std::string& file_name, const std::string& destination) {
  transaction::Transaction transaction(destination);
  const bool found = extract_embedded_folder(file_name, destination, transaction);
  if (found) transaction.commit();
  return found;
}
