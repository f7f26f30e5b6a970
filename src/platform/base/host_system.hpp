#pragma once

#include <string>

// What the running system is called, and how many processors it lets the run use.
namespace host_system {

// The operating system's name: "Windows" on Windows, the kernel's name
// elsewhere ("Linux" on Linux).
std::string name();

// How many processors the run may use now (on Linux those of its affinity
// mask, which taskset and containers narrow); at least 1.
unsigned usable_cpus();

}  // namespace host_system
