#pragma once

#include <cstdint>
#include <string>

// Whether a TCP connection to `host` (an IPv4 or IPv6 address or a name, looked
// up with the system's resolver) at `port` opens. Each address found is tried in
// turn, for as long as the system's connection attempt lasts; the first that
// connects is closed at once, nothing sent or read.
bool tcp_connects(const std::string& host, std::uint16_t port);
