#pragma once

#include <cstdint>
#include <string>

#include "snmp/ber.hpp"
#include "snmp/reply.hpp"
#include "snmp/usm.hpp"

// The two messages that a GET takes: the discovery probe and the authenticated request.
namespace snmp {

// The probe that asks an agent for its snmpEngineID, boots and time (RFC 3414,
// 4): unauthenticated and reportable, with no user, no engine ID and no bindings.
std::string discovery_request(std::int32_t message_id, std::int32_t request_id);

// A GetRequest for `object` to the agent and user of `expected` (its engine ID,
// user name, localised key and request-id), with the agent's clock as `clock`
// estimates it at `now`, authenticated with HMAC-MD5-96 and reportable.
std::string get_request(const Expectation& expected, const ber::Oid& object, std::int32_t message_id,
                        const usm::AgentClock& clock, usm::AgentClock::Instant now);

}  // namespace snmp
