// Runs create_or_update_json once, as an installation procedure does:
//   config_writer concentrator|client [KEY VALUE]...
// writes the role's file in the installation directory from the role's default
// record, with the members KEY set in order. VALUE is JSON, except after the
// key "--text", which takes the next KEY and its VALUE as raw text (to hand
// over text that JSON could not carry). An unexpected failure ends it as the
// installer's main does: its description on the error stream and status 1.

#include <exception>
#include <stdexcept>
#include <string>

#include "Config.hpp"
#include "Json.hpp"
#include "platform/console/console.hpp"

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw std::invalid_argument("usage: config_writer concentrator|client [KEY VALUE]...");
    const bool concentrator = std::string(argv[1]) == "concentrator";
    ConfigRecord new_data = ConfigRecord::object();
    for (int index = 2; index + 1 < argc; index += 2) {
      if (std::string(argv[index]) == "--text" && index + 2 < argc) {
        new_data[argv[index + 1]] = std::string(argv[index + 2]);
        ++index;
      } else {
        new_data[argv[index]] = ConfigRecord::parse(argv[index + 1]);
      }
    }
    create_or_update_json(concentrator ? json_concentrator_file : json_client_file,
                          concentrator ? json_structure_concentrator : json_structure_client, new_data);
    return 0;
  } catch (const std::exception& error) {
    console::write_error_line(std::string("Erro inesperado: ") + error.what());
    return 1;
  }
}
