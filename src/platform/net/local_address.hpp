#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The local IPv4 address from which datagrams to `remote` (dotted form) would
// leave, as the routing table chooses it; nothing is sent. No address on any
// failure (no IPv4, no route).
std::optional<std::string> local_address_towards(const std::string& remote, std::uint16_t port);
