// Runs copy_files_snmp once: place_libraries PATH_SHUTDOWN. An unexpected
// failure ends it as the installer's main does: its description on the error
// stream and status 1.

#include <exception>
#include <string>

#include "Installer.hpp"
#include "platform/console/console.hpp"

int main(int argc, char** argv) {
  try {
    copy_files_snmp(argc > 1 ? argv[1] : "");
    return 0;
  } catch (const std::exception& error) {
    console::write_error_line(std::string("Erro inesperado: ") + error.what());
    return 1;
  }
}
