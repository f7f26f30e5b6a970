#include "platform/base/host_system.hpp"

#include <algorithm>
#include <thread>

namespace host_system {

std::string name() { return "Windows"; }

unsigned usable_cpus() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace host_system
