/*
 * Accepts every path, as backslashes and colons are ordinary characters on POSIX.
 */
#include "platform/payload/tar_names.hpp"

namespace tar {

void check_name(const std::string&) {}

}  // namespace tar
