#pragma once

#include <string>
#include <string_view>

namespace console {

// `text` from the network made safe for a terminal, and valid UTF-8: every
// control character but the line break and the tab (C0, DEL and the C1 range,
// which starts escape sequences) becomes U+FFFD, and so do the bytes that are
// not valid UTF-8 (one U+FFFD for each maximal subpart of an ill-formed
// sequence, as Unicode recommends: a raw 0x9B, CSI on an 8-bit terminal, is
// one); a CR before a line break is dropped. Every other character stays.
std::string printable(std::string_view text);

}  // namespace console
