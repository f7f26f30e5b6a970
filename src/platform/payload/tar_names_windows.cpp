/*
 * Refuses a path with a backslash or a colon anywhere in it; "/" is the only separator allowed.
 */
#include "platform/payload/tar_names.hpp"

#include "platform/payload/tar_reader.hpp"

namespace tar {

void check_name(const std::string& path) {
  if (path.find_first_of("\\:") != std::string::npos) throw FormatError("entrada com nome inválido: '" + path + "'");
}

}  // namespace tar
