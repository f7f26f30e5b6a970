#include "platform/base/host_system.hpp"

#include <sys/utsname.h>

namespace host_system {

std::string name() {
  utsname system;
  if (::uname(&system) != 0) return "unknown";
  return system.sysname;
}

}  // namespace host_system
