#pragma once

#include <string>
#include <vector>

// Administrator (Windows) or root (POSIX) rights of the running process.
namespace privileges {

// True when the process has the rights.
bool has_admin_rights();

// Starts `executable` with `arguments` again through the system's elevation
// facility: on POSIX `sudo`, sharing the console and waited for; on Windows the
// "runas" verb of ShellExecuteW, not waited for and its result not looked at.
// A `sudo` that cannot be started throws Failure.
void relaunch_elevated(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace privileges
