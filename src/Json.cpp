#include "Json.hpp"

#include "platform/base/failure.hpp"
#include "platform/base/host_system.hpp"
#include "platform/console/console.hpp"
#include "platform/files/file_copy.hpp"
#include "platform/files/file_replace.hpp"
#include "platform/files/file_system.hpp"
#include "platform/payload/embedded_payload.hpp"
#include "text/json_text.hpp"

std::string configuration_text(const std::string& file_name, const ConfigRecord& default_structure,
                               const ConfigRecord& new_data) {
  const std::string file_path = host_system::join_path(destination_directory, file_name);

  // The writer also takes the surrogates that the reader kept from an earlier
  // file's escapes; what the run sets must be UTF-8 itself.
  const char* const not_text = "um dos valores não é texto UTF-8 válido";
  if (!json_text::is_utf8_text(new_data)) throw Failure("não foi possível gravar o arquivo", file_path, not_text);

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
                           const ConfigRecord& new_data) {
  const std::string file_path = host_system::join_path(destination_directory, file_name);
  const std::string text = configuration_text(file_name, default_structure, new_data);
  file_replace::write_durably(file_path, text);
  console::write_line("✅ Configurações salvas no arquivo '" + file_path + "'!");
}

std::string get_embedded_path(const std::string& file_name) {
  if (auto folder = embedded_payload::unpacked_folder(file_name)) return host_system::join_path(*folder, file_name);
  return file_name;
}

bool extract_embedded_folder(const std::string& file_name, const std::string& destination) {
  const std::string source_path = get_embedded_path(file_name);
  if (!file_system::exists(source_path)) {
    console::write_line("A pasta '" + file_name + "' não foi encontrada!");
    return false;
  }
  if (!file_system::exists(destination)) {
    file_system::create_directories(destination);
    console::write_line("Diretório '" + destination + "' criado!");
  }

  const auto failures = file_copy::merge_tree(source_path, destination);
  if (!failures.empty()) {
    for (const auto& failure : failures) console::write_error_line("Erro: " + failure);
    throw Failure("não foi possível extrair a pasta", file_name,
                  std::to_string(failures.size()) + (failures.size() == 1 ? " entrada falhou" : " entradas falharam"));
  }
  console::write_line("✔ Pasta '" + file_name + "' extraída para '" + destination + "'.");
  return true;
}
