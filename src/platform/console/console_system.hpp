#pragma once

#include <string>
#include <string_view>

// What console.cpp asks of console_posix.cpp or console_windows.cpp; nothing
// outside the console layer includes it.
namespace console::system {

enum class Stream { output, error };

// Writes all of `text` to the stream, one call at a time across threads.
// Throws Failure when the stream cannot be written.
void write(Stream stream, std::string_view text);

}  // namespace console::system
