#include "platform/process/privileges.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/base/windows_text.hpp"

namespace privileges {

bool has_admin_rights() { return ::IsUserAnAdmin() != FALSE; }

void relaunch_elevated(const std::string& executable, const std::vector<std::string>& arguments) {
  // Joined with single blanks, unquoted: the installer reads no options, so an
  // argument holding a blank may reach the elevated copy split in two.
  std::string parameters;
  for (const auto& argument : arguments) {
    if (!parameters.empty()) parameters += ' ';
    parameters += argument;
  }
  // Windows asks for consent and starts the copy by itself; a refusal is not reported.
  ::ShellExecuteW(nullptr, L"runas", to_wide(executable).c_str(), to_wide(parameters).c_str(), nullptr, 1);
}

}  // namespace privileges
