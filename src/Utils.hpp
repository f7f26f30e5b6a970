#pragma once

#include <optional>
#include <string>

// Makes sure the run has administrator (Windows) or root (POSIX) rights. Returns
// only when it has them; otherwise it relaunches the program elevated (on POSIX
// through sudo, waiting for it) and ends this process with exit status 0.
void check_and_run_as_admin();

// The machine's own IPv4 address in dotted form: the local end of the route
// towards 8.8.8.8. No address when there is no such route or anything fails.
// Prints nothing.
std::optional<std::string> get_local_ip();
