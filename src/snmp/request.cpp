/*
 * Builds each outgoing datagram by filling a Message and encoding it. The probe leaves as encoded,
 * while the GET is signed in place afterwards, because its digest covers the whole encoded
 * message.
 */
#include "snmp/request.hpp"

#include "snmp/message.hpp"

namespace snmp {

std::string discovery_request(std::int32_t message_id, std::int32_t request_id) {
  Message message;
  message.id = message_id;
  message.flags = flag_reportable;
  message.pdu.type = ber::tag::get_request;
  message.pdu.request_id = request_id;
  return encode_message(message).octets;
}

std::string get_request(const Expectation& expected, const ber::Oid& object, std::int32_t message_id,
                        const usm::AgentClock& clock, usm::AgentClock::Instant now) {
  Message message;
  message.id = message_id;
  message.flags = flag_authentication | flag_reportable;
  message.security.engine_id = expected.engine_id;
  message.security.engine_boots = clock.boots();
  message.security.engine_time = clock.time(now);
  message.security.user_name = expected.user_name;
  // Twelve zeros hold the digest's place, so that signing overwrites them without changing any
  // length already encoded.
  message.security.authentication.assign(usm::digest_size, '\0');
  message.context_engine_id = expected.engine_id;
  message.pdu.type = ber::tag::get_request;
  // The request-id stays the same over all tries; only the msgID differs.
  message.pdu.request_id = expected.request_id;
  message.pdu.bindings.push_back({object, Value{ber::tag::null, {}}});
  EncodedMessage encoded = encode_message(message);
  usm::sign(encoded.octets, encoded.authentication_offset, expected.key);
  return encoded.octets;
}

}  // namespace snmp
