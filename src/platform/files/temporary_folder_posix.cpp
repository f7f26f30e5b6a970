#include "platform/files/temporary_folder.hpp"

#include <cstdlib>

#include "platform/base/failure.hpp"

std::string TemporaryFolder::create() {
  // The system's own temporary folder; the program reads no environment variables.
  std::string name = "/tmp/pulvane-installer-XXXXXX";
  if (!::mkdtemp(name.data())) throw Failure("não foi possível criar a pasta temporária", name, last_system_error());
  return name;
}
