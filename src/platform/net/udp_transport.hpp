#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/non_copyable.hpp"

// UDP over IPv4 towards one agent, driven on the caller's thread.
namespace net {

// A datagram as received, and whether it came from the peer's address and port.
struct Datagram {
  std::string octets;
  bool from_peer = false;
};

// A socket for talking to one peer.
class UdpTransport : NonCopyable {
 public:
  UdpTransport();
  ~UdpTransport();

  // Resolves `host` (an IPv4 address, or a name that has one) and opens a socket
  // towards it at `port`; false when the host has no IPv4 address.
  bool open(const std::string& host, std::uint16_t port);
  // Sends one datagram to the peer; false when the system refuses to.
  bool send(std::string_view octets);
  // The next datagram to arrive before `deadline`, or none.
  std::optional<Datagram> receive(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace net
