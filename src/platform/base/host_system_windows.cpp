/*
 * Answers with a fixed name and joins paths by plain concatenation, without any system call.
 */
#include "platform/base/host_system.hpp"

namespace host_system {

std::string name() { return "Windows"; }

std::string join_path(const std::string& directory, const std::string& name) { return directory + "\\" + name; }

}  // namespace host_system
