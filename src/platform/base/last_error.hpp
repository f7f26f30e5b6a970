#pragma once

#include <system_error>

// The error code of the last failed system call: errno on POSIX, GetLastError
// on Windows. Read it right after the call, before anything else can change it.
std::error_code last_system_error();
