#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/ber.hpp"

// SNMPv3 messages (RFC 3412) with user-based security parameters (RFC 3414) and
// an unencrypted scoped PDU (RFC 3416): building them and reading them back.
namespace snmp {

// The bits of msgFlags.
inline constexpr std::uint8_t flag_authentication = 0x01;
inline constexpr std::uint8_t flag_privacy = 0x02;
inline constexpr std::uint8_t flag_reportable = 0x04;

// The number of the user-based security model in msgSecurityModel.
inline constexpr std::int32_t user_based_security_model = 3;

// The largest message this manager takes in, as it says in msgMaxSize.
inline constexpr std::int32_t max_message_size = 65507;

// A value of a variable binding: its BER tag and the contents as received,
// whatever the tag, and whether or not they are well formed for it.
struct Value {
  std::uint8_t tag = ber::tag::null;
  std::string contents;
};

// One variable binding: an object and its value.
struct VarBind {
  ber::Oid name;
  Value value;
};

// A PDU of RFC 3416 (all but the SNMPv1 trap, which SNMPv3 does not carry).
struct Pdu {
  std::uint8_t type = ber::tag::get_request;
  std::int32_t request_id = 0;
  std::int32_t error_status = 0;
  std::int32_t error_index = 0;
  std::vector<VarBind> bindings;
};

// The longest msgUserName, in octets: an SnmpAdminString of SIZE(1..32), and
// an empty one for discovery (RFC 3414, 2.4).
inline constexpr std::size_t max_user_name_size = 32;

// UsmSecurityParameters (RFC 3414, 2.4).
struct SecurityParameters {
  std::string engine_id;
  std::int32_t engine_boots = 0;
  std::int32_t engine_time = 0;
  std::string user_name;
  std::string authentication;
  std::string privacy;
};

// An SNMPv3 message whose scoped PDU travels in plain text.
struct Message {
  std::int32_t id = 0;
  std::int32_t max_size = max_message_size;
  std::uint8_t flags = 0;
  SecurityParameters security;
  std::string context_engine_id;
  std::string context_name;
  Pdu pdu;
};

// A message as octets, and where its authentication parameters' contents start.
struct EncodedMessage {
  std::string octets;
  std::size_t authentication_offset = 0;
};

// `message` in BER, its authentication parameters written as they are.
EncodedMessage encode_message(const Message& message);

// A received message, and where its authentication parameters' contents start.
struct DecodedMessage {
  Message message;
  std::size_t authentication_offset = 0;
};

// `datagram` read as an SNMPv3 message under the user-based security model with
// a plain scoped PDU; no message when it is anything else or its structure is
// malformed. Of the variable bindings only the first is read, an object name
// and a value of any tag and contents: the manager asks for one object, so
// nothing that follows can keep its answer from counting. Checks of security
// (digest, engine, time) are the caller's.
std::optional<DecodedMessage> decode_message(std::string_view datagram);

// A value as text: an OCTET STRING's octets as characters (read as Latin-1 when
// they are not UTF-8), numbers in decimal, addresses and object identifiers
// dotted, exception values by their names ("noSuchObject"), an Opaque's octets
// in hexadecimal ("Opaque: 9f 78 04"). A value of any other tag, or one whose
// contents are not of its type's form (an INTEGER beyond 32 bits), is its tag
// and its octets in hexadecimal: "[tag 0x47] 0a 0b", or "[tag 0x47]" when empty.
std::string value_text(const Value& value);

// The name that RFC 3416 gives an error-status ("genErr" for 5), or a
// description of a value it does not name.
std::string error_status_name(std::int32_t error_status);

}  // namespace snmp
