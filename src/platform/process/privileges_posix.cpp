#include "platform/process/privileges.hpp"

#include <unistd.h>

#include "platform/process/process.hpp"

namespace privileges {

bool has_admin_rights() { return ::geteuid() == 0; }

void relaunch_elevated(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> sudo_arguments{executable};
  sudo_arguments.insert(sudo_arguments.end(), arguments.begin(), arguments.end());
  // Whatever sudo or the elevated copy answers, this process's part is over.
  process::run("sudo", sudo_arguments);
}

}  // namespace privileges
