#include "Json.hpp"

// Placeholder until the configuration writer and the payload land.
void create_or_update_json(const std::string&, const ConfigRecord&, const ConfigRecord&) {}

std::string get_embedded_path(const std::string& file_name) { return file_name; }

bool extract_embedded_folder(const std::string&, const std::string&) { return false; }
