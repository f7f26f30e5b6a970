#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "snmp/ber.hpp"
#include "snmp/message.hpp"

// One SNMPv3 GET as a manager makes it: a new engine for every call, user-based
// security with HMAC-MD5-96 and no privacy, over UDP and IPv4.
namespace snmp {

// How long each try waits for its reply, and how many times a request is sent
// again after the first: what the common managers default to.
struct Timing {
  std::chrono::milliseconds timeout{1000};
  int retries = 5;
};

// What a GET came to: an error indication (no usable response: a time-out, a
// report of the agent, an address that cannot be used), or the response's
// error-status and its first variable binding (none when it has none), whatever
// its value.
struct GetOutcome {
  // The description of the error indication, for the user.
  std::optional<std::string> error_indication;
  std::int32_t error_status = 0;
  std::vector<VarBind> bindings;
};

// Reads `object` from the agent at `host` and `port` as `user`, with the key
// made from `password`: first the discovery of the agent's snmpEngineID, boots
// and time (RFC 3414, 4), then the authenticated GetRequest. A notInTimeWindow
// report brings the clock up to date and the request is sent once more. A
// password of fewer than 8 characters (UTF-8 code points) or a user name over
// max_user_name_size octets is an error indication at once, with nothing sent.
GetOutcome get(const std::string& host, std::uint16_t port, const std::string& user, const std::string& password,
               const ber::Oid& object, const Timing& timing = {});

}  // namespace snmp
