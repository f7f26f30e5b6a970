// Feeds arbitrary octets to the SNMPv3 reply decoder and to the judging of
// replies, as a broken or hostile agent could send them. Built with libFuzzer,
// AddressSanitizer and UndefinedBehaviorSanitizer by tests/fuzz/run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "snmp/message.hpp"
#include "snmp/reply.hpp"
#include "snmp/usm.hpp"

namespace {

const std::string engine_id = std::string("\x80\x00\x1f\x88\x04", 5) + "responder";

const snmp::usm::Key& key() {
  static const snmp::usm::Key localized = snmp::usm::localize_key(snmp::usm::password_to_key("maplesyrup"), engine_id);
  return localized;
}

void judge(const snmp::Expectation& expected, std::string_view datagram) {
  snmp::judge_discovery_reply(expected, datagram);
  const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  snmp::usm::AgentClock clock;
  clock.set(7, 1000, now);
  snmp::judge_reply(expected, datagram, clock, now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  snmp::Expectation expected;
  expected.message_ids = {1};
  expected.request_id = 1;
  expected.engine_id = engine_id;
  expected.user_name = "monitor";
  expected.key = key();
  judge(expected, datagram);

  std::optional<snmp::DecodedMessage> decoded = snmp::decode_message(datagram);
  if (!decoded) return 0;
  const snmp::Message& message = decoded->message;
  for (const snmp::VarBind& binding : message.pdu.bindings) {
    snmp::ber::oid_text(binding.name);
    snmp::value_text(binding.value);
  }
  snmp::error_status_name(message.pdu.error_status);
  // What was read must write back as a message that reads again.
  if (!snmp::decode_message(snmp::encode_message(message).octets)) __builtin_trap();

  // Past the msgID, request-id and digest checks, which random octets never pass:
  // expect this message's identifiers and sign it with the key.
  expected.message_ids = {message.id};
  expected.request_id = message.pdu.request_id;
  judge(expected, datagram);
  if (message.security.authentication.size() == snmp::usm::digest_size) {
    std::string signed_copy(datagram);
    signed_copy.replace(decoded->authentication_offset, snmp::usm::digest_size, snmp::usm::digest_size, '\0');
    snmp::usm::sign(signed_copy, decoded->authentication_offset, key());
    judge(expected, signed_copy);
  }
  return 0;
}
