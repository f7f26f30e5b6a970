/*
 * Gets administrator rights by handing this program's path and arguments to an elevated copy, and
 * finds the local address.
 */
#include "Utils.hpp"

#include "platform/net/local_address.hpp"
#include "platform/process/privileges.hpp"
#include "platform/process/process.hpp"

void check_and_run_as_admin() {
  if (privileges::has_admin_rights()) return;
  privileges::relaunch_elevated(process::own_executable_path(), process::own_arguments());
  // Without this, the unelevated run would return to its caller and carry on after the relaunch.
  process::end(0);
}

std::optional<std::string> get_local_ip() { return local_address_towards("8.8.8.8", 80); }
