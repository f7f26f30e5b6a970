/*
 * Pairs the calling thread's errno with the generic category, comparable with std::errc.
 */
#include "platform/base/last_error.hpp"

#include <cerrno>

std::error_code last_system_error() { return {errno, std::generic_category()}; }
