#pragma once

#include <string>

// What the running system is called.
namespace host_system {

// The operating system's name: "Windows" on Windows, the kernel's name
// elsewhere ("Linux" on Linux).
std::string name();

}  // namespace host_system
