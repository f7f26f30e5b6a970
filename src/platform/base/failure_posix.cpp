/*
 * Wraps errno in the generic category, whose messages describe POSIX error numbers.
 */
#include "platform/base/failure.hpp"

#include <cerrno>

std::error_code last_system_error() { return {errno, std::generic_category()}; }
