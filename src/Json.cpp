/*
 * Turns a role's settings and payload folder into staged changes of a transaction, so that the
 * files and the messages about them take effect together at its commit. The settings' text is
 * built by laying this run's values over the earlier file's record, or over the defaults when
 * there is none to use. Payload comes from the program itself when it carries one, otherwise from
 * folders in the working directory. The overloads without a transaction parameter open one of
 * their own and commit it.
 */
#include "Json.hpp"


#include "platform/base/failure.hpp"
#include "platform/console/console.hpp"
#include "platform/files/file_system.hpp"
#include "platform/payload/embedded_payload.hpp"
#include "platform/payload/folder_payload.hpp"
#include "platform/payload/payload_archive.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/transaction.hpp"
#include "text/json_text.hpp"

namespace {

// A configuration file is a few hundred bytes; one far larger is not one, and
// reading it whole would take memory far beyond the run's.
constexpr std::uint64_t largest_configuration = 1 << 20;

}  // namespace

// The earlier file's record replaces the defaults whole, not member by member: with defaults {a,
// b} and an earlier file holding only {a}, b stays out unless `new_data` sets it.
std::string configuration_text(const std::string& file_name, const ConfigRecord& default_structure,
                               const ConfigRecord& new_data) {
  const std::string file_path = file_system::join(destination_directory, file_name);

  // The writer also takes the surrogates that the reader kept from an earlier
  // file's escapes; what the run sets must be UTF-8 itself.
  const char* const not_text = "um dos valores não é texto UTF-8 válido";
  if (!json_text::is_utf8_text(new_data)) throw Failure("não foi possível gravar o arquivo", file_path, not_text);

  std::error_code error;
  const file_ops::Found earlier = file_ops::look_through(file_path, error);
  // Exactly 1048576 bytes still pass; one more throws, before the file is read into memory.
  if (earlier.kind == file_ops::Found::Kind::file && earlier.size > largest_configuration)
    throw Failure("não foi possível ler o arquivo", file_path,
                  "tem " + std::to_string(earlier.size) + " bytes, mais do que um arquivo de configuração (1 MiB)");

  // An earlier file that is not a JSON object counts as absent.
  ConfigRecord record = default_structure;
  if (auto existing = file_system::read_file(file_path))
    if (auto parsed = json_text::parse_object(*existing)) record = std::move(*parsed);
  // Set last, so that this run's values win over those of the earlier file.
  json_text::set_members(record, new_data);

  try {
    return json_text::to_one_line(record);
  } catch (const json_text::NotText&) {
    throw Failure("não foi possível gravar o arquivo", file_path, not_text);
  }
}

// The earlier file is read and merged at this call, not at the commit: a change made to it in
// between is not merged in.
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

namespace {

// The plan of the payload folder `file_name`: the program's own, or the working directory's.
const payload_plan::Plan& plan_of(const std::string& file_name) {
  return embedded_payload::carried() ? embedded_payload::plan_of(file_name) : folder_payload::plan_of(file_name);
}

}  // namespace

// The initializer is positional, so its values must keep the order of PayloadEntry's members.
std::vector<PayloadEntry> payload_entries(const std::string& file_name) {
  std::vector<PayloadEntry> entries;
  for (const auto& item : plan_of(file_name).items)
    entries.push_back({item.relative, item.kind == payload_plan::Item::Kind::folder, item.size, item.status.mode});
  return entries;
}

// A folder that is not found returns false before anything is staged, leaving the transaction as
// it was.
bool extract_embedded_folder(const std::string& file_name, const std::string& destination,
                             transaction::Transaction& transaction, std::optional<std::uint32_t> mode) {
  const bool carried = embedded_payload::carried();
  if (!plan_of(file_name).found) {
    console::write_line("A pasta '" + file_name + "' não foi encontrada!");
    return false;
  }
  if (transaction.make_folders(destination))
    transaction.show_after_commit("Diretório '" + destination + "' criado!");
  // Chosen by the same condition as in plan_of, so the files staged come from the source whose
  // plan was found above.
  if (carried)
    embedded_payload::stage(file_name, destination, transaction, mode);
  else
    folder_payload::stage(file_name, destination, transaction, mode);
  transaction.show_after_commit("✔ Pasta '" + file_name + "' extraída para '" + destination + "'.");
  return true;
}

bool extract_embedded_folder(const std::string& file_name, const std::string& destination) {
  transaction::Transaction transaction(destination);
  const bool found = extract_embedded_folder(file_name, destination, transaction);
  // Without the folder there is nothing to place, so the transaction ends uncommitted.
  if (found) transaction.commit();
  return found;
}
