#include "platform/base/host_system.hpp"

namespace host_system {

std::string name() { return "Windows"; }

}  // namespace host_system
