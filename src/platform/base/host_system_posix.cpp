#include "platform/base/host_system.hpp"

#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <thread>

namespace host_system {

std::string name() {
  utsname system;
  if (::uname(&system) != 0) return "unknown";
  return system.sysname;
}

unsigned usable_cpus() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace host_system
