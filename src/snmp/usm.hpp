#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.hpp"

// The user-based security model of RFC 3414 as a manager with HMAC-MD5-96 needs
// it: keys from a password, digests of whole messages, and the agent's clock.
namespace snmp::usm {

// An MD5 key: a user's key or its localised form.
using Key = crypto::Md5Digest;

// The length of msgAuthenticationParameters under HMAC-MD5-96.
inline constexpr std::size_t digest_size = 12;

// The highest value of snmpEngineBoots and snmpEngineTime; boots stuck there mean
// the agent's clock can no longer be trusted (RFC 3414, 2.2.2).
inline constexpr std::int32_t max_clock_value = 2147483647;

// How far behind the agent's clock a message may be and still count (RFC 3414, 3.2).
inline constexpr std::int32_t time_window = 150;

// The user's key from `password` (RFC 3414, A.2.1): MD5 over the password
// repeated to 1 MiB. The password must not be empty.
Key password_to_key(std::string_view password);

// `key` localised to the agent whose snmpEngineID is `engine_id` (RFC 3414, 2.6).
Key localize_key(const Key& key, std::string_view engine_id);

// Writes the HMAC-MD5-96 digest of `message` into its authentication parameters,
// the 12 octets at `offset`, which hold zeros until then.
void sign(std::string& message, std::size_t offset, const Key& key);

// True when the 12 octets at `offset` of `message` are its HMAC-MD5-96 digest
// under `key`, computed with those octets zeroed.
bool verify(std::string_view message, std::size_t offset, const Key& key);

// This manager's notion of the agent's snmpEngineBoots and snmpEngineTime
// (RFC 3414, 2.3), with the time kept running from when it was learned.
class AgentClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Takes the agent's values as they are, at `now`: from discovery or from a
  // notInTimeWindow report.
  void set(std::int32_t boots, std::int32_t time, Instant now);
  // The agent's snmpEngineBoots as known here.
  std::int32_t boots() const;
  // The agent's snmpEngineTime estimated at `now`.
  std::int32_t time(Instant now) const;
  // The check of an authentic reply's boots and time (RFC 3414, 3.2, 7b): a
  // later clock is taken over, and the reply counts only if it lies within
  // the time window.
  bool accept(std::int32_t boots, std::int32_t time, Instant now);

 private:
  std::int32_t boots_ = 0;
  std::int32_t time_ = 0;
  std::int32_t latest_received_time_ = 0;
  Instant learned_at_{};
};

}  // namespace snmp::usm
