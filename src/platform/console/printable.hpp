#pragma once

#include <string>
#include <string_view>

namespace console {

// `text` from the network made safe for a terminal: every control character but
// the line break and the tab (C0, DEL and the C1 range, which starts escape
// sequences) becomes U+FFFD; a CR before a line break is dropped. Every other
// byte stays as it is, whether or not it is part of valid UTF-8.
std::string printable(std::string_view text);

}  // namespace console
