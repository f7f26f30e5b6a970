#pragma once

#include <string>

// What the running system is called and how it writes paths.
namespace host_system {

// The operating system's name: "Windows" on Windows, the kernel's name
// elsewhere ("Linux" on Linux).
std::string name();

// `directory` and `name` joined by the system's separator: a backslash on
// Windows, a slash elsewhere.
std::string join_path(const std::string& directory, const std::string& name);

}  // namespace host_system
