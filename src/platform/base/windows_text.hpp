#pragma once

#include <string>
#include <string_view>

// Conversions between the installer's UTF-8 text and the UTF-16 of the Windows API.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);
