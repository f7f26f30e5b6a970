#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/message.hpp"
#include "snmp/usm.hpp"

// What a received datagram means for the request a manager waits on. Anything
// whose structure does not parse or that fails a check of security or matching
// (msgID, request-id, user, engine ID, digest, time window) is discarded, so
// that a stray or forged datagram cannot decide the outcome (RFC 3412, 7.2;
// RFC 3414, 3.2); the value that an authentic response carries is not judged.
namespace snmp {

// What a reply to the outstanding request must match.
struct Expectation {
  // The msgID of every try of the request; a reply to any of them counts.
  std::vector<std::int32_t> message_ids;
  std::int32_t request_id = 0;
  // The agent's snmpEngineID, the user and the localised key; unused while discovering.
  std::string engine_id;
  std::string user_name;
  usm::Key key{};
};

// The judgement of one datagram.
struct Verdict {
  enum class Kind {
    // Not a usable reply; `text` says why, as in "a última recebida {text}".
    discarded,
    // The report that answers discovery; `message` carries the agent's engine ID, boots and time.
    discovered,
    // The authentic Response-PDU in `message`.
    response,
    // An authentic notInTimeWindow report; `message` carries the agent's clock.
    out_of_time,
    // A report that ends the request; `text` describes it for the user.
    report,
  };
  Kind kind = Kind::discarded;
  std::string text;
  Message message;
};

// Judges a datagram that came while discovering the agent (RFC 3414, 4): an
// unauthenticated report that names the agent's snmpEngineID.
Verdict judge_discovery_reply(const Expectation& expected, std::string_view datagram);

// Judges a datagram that came after an authenticated request. An authentic
// response moves `clock` on and must lie within its time window. A report of
// usmStatsWrongDigests that answers the request's msgID is the wrong password,
// signed or not, since an agent may sign it with a key that the manager lacks.
Verdict judge_reply(const Expectation& expected, std::string_view datagram, usm::AgentClock& clock,
                    usm::AgentClock::Instant now);

}  // namespace snmp
