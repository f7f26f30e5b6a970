/*
 * Casts GetLastError's unsigned value to error_code's int, under the category for Windows codes.
 */
#include "platform/base/last_error.hpp"

#include <windows.h>

std::error_code last_system_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }
