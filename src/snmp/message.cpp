/*
 * Builds SNMPv3 messages, reads them back and puts their values into words. Encoding works from
 * the inside out and also computes where the authentication parameters' contents lie, so that they
 * can be found in the finished octets. Decoding works from the outside in through nested readers
 * that share one failure flag, looked at once at the end; until then, fields may hold the empty
 * values of failed reads. Variable binding values stay raw octets under their tag, and only
 * value_text judges whether they suit their type.
 */
#include "snmp/message.hpp"

#include <limits>

#include "snmp/text.hpp"

namespace snmp {
namespace {

// Held in 64 bits to match the bounds that Reader::integer takes; a value within them can be cast
// to 32 bits without loss.
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
// SnmpEngineID is SIZE(5..32); an empty one is used for discovery.
constexpr std::size_t max_engine_id_size = 32;

bool is_pdu_type(std::uint8_t type) {
  switch (type) {
    case ber::tag::get_request:
    case ber::tag::get_next_request:
    case ber::tag::response:
    case ber::tag::set_request:
    case ber::tag::get_bulk_request:
    case ber::tag::inform_request:
    case ber::tag::trap:
    case ber::tag::report:
      return true;
    default:
      return false;
  }
}

// Whether `contents` are a well-formed value of the type that `tag` names
// (RFC 3416's ObjectSyntax and the exception values), one that value_text
// writes in its type's own form.
bool is_valid_value(std::uint8_t tag, std::string_view contents) {
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  ber::Oid oid;
  switch (tag) {
    case ber::tag::integer:
      // decode_signed takes up to 8 octets, so the 32-bit range needs its own check.
      return ber::decode_signed(contents, signed_value) && signed_value >= int32_min && signed_value <= int32_max;
    case ber::tag::octet_string:
    case ber::tag::opaque:
      return true;
    case ber::tag::null:
    case ber::tag::no_such_object:
    case ber::tag::no_such_instance:
    case ber::tag::end_of_mib_view:
      return contents.empty();
    case ber::tag::object_identifier:
      return ber::decode_oid(contents, oid);
    case ber::tag::ip_address:
      return contents.size() == 4;
    case ber::tag::counter32:
    case ber::tag::gauge32:
    case ber::tag::time_ticks:
      // The largest value arrives in five octets, 00 ff ff ff ff, so the limit is put on the
      // number and not on the size; 01 00 00 00 00 is one too many.
      return ber::decode_unsigned(contents, unsigned_value) && unsigned_value <= 0xffffffffULL;
    case ber::tag::counter64:
      return ber::decode_unsigned(contents, unsigned_value);
    default:
      return false;
  }
}

// The PDU's type takes the place of the SEQUENCE tag around its fields. Without bindings the list
// is still written, as an empty SEQUENCE. Each name needs at least two sub-identifiers, or
// encode_oid throws.
std::string encode_pdu(const Pdu& pdu) {
  std::string bindings;
  for (const VarBind& binding : pdu.bindings)
    bindings += ber::encode(ber::tag::sequence,
                            ber::encode_oid(binding.name) + ber::encode(binding.value.tag, binding.value.contents));
  return ber::encode(pdu.type, ber::encode_integer(pdu.request_id) + ber::encode_integer(pdu.error_status) +
                                   ber::encode_integer(pdu.error_index) + ber::encode(ber::tag::sequence, bindings));
}

// Reports errors only through the flag that `scoped` shares, so the caller must check it before
// using the result.
Pdu decode_pdu(ber::Reader& scoped) {
  Pdu pdu;
  ber::Element element = scoped.element();
  // After a failed read the tag is 0, which is no PDU type; failing again changes nothing.
  if (!is_pdu_type(element.tag)) scoped.fail();
  ber::Reader fields = scoped.open(element);
  pdu.type = element.tag;
  pdu.request_id = static_cast<std::int32_t>(fields.integer(int32_min, int32_max));
  pdu.error_status = static_cast<std::int32_t>(fields.integer(int32_min, int32_max));
  pdu.error_index = static_cast<std::int32_t>(fields.integer(int32_min, int32_max));
  ber::Reader list = fields.enter();
  // The bindings after the first are left unread: a malformed one must not
  // turn the answer to the one object asked for into no answer.
  if (!list.at_end()) {
    ber::Reader binding = list.enter();
    VarBind bound;
    bound.name = binding.oid();
    // Any tag and contents pass here, so an odd value still reaches the user as hexadecimal
    // through value_text instead of costing the whole message.
    ber::Element value = binding.element();
    binding.finish();
    bound.value = {value.tag, std::string(value.contents)};
    pdu.bindings.push_back(std::move(bound));
  }
  // Refuses octets after the list of bindings. The list itself gets no finish(), as that would
  // fail whenever a second binding is left unread.
  fields.finish();
  return pdu;
}

std::string hex(std::string_view octets) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (char c : octets) {
    // Where char is signed, octets from 0x80 up would be negative and index outside `digits`.
    auto code = static_cast<std::uint8_t>(c);
    if (!text.empty()) text += ' ';
    text += digits[code >> 4];
    text += digits[code & 0x0f];
  }
  return text;
}

// A value that has no form of its own: its tag and its octets in hexadecimal.
std::string tagged_hex(const Value& value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "[tag 0x";
  text += digits[value.tag >> 4];
  text += digits[value.tag & 0x0f];
  text += ']';
  if (!value.contents.empty()) text += ' ' + hex(value.contents);
  return text;
}

}  // namespace

EncodedMessage encode_message(const Message& message) {
  const SecurityParameters& security = message.security;
  // Kept apart from the fields that follow because its size is part of the authentication offset.
  const std::string before_authentication =
      ber::encode_octets(security.engine_id) + ber::encode_integer(security.engine_boots) +
      ber::encode_integer(security.engine_time) + ber::encode_octets(security.user_name);
  const std::string security_fields =
      before_authentication + ber::encode_octets(security.authentication) + ber::encode_octets(security.privacy);
  // The security parameters are a SEQUENCE that travels inside an OCTET STRING, so two headers
  // stand in front of the first field.
  const std::string security_sequence = ber::encode(ber::tag::sequence, security_fields);

  const std::string version = ber::encode_integer(3);
  const std::string header =
      ber::encode(ber::tag::sequence, ber::encode_integer(message.id) + ber::encode_integer(message.max_size) +
                                          ber::encode_octets(std::string(1, static_cast<char>(message.flags))) +
                                          ber::encode_integer(user_based_security_model));
  const std::string scoped =
      ber::encode(ber::tag::sequence, ber::encode_octets(message.context_engine_id) +
                                          ber::encode_octets(message.context_name) + encode_pdu(message.pdu));
  const std::string contents = version + header + ber::encode_octets(security_sequence) + scoped;

  EncodedMessage encoded;
  encoded.octets = ber::encode(ber::tag::sequence, contents);
  // Adds up everything ahead of the authentication contents: the outer header, the version, the
  // header data, the OCTET STRING and SEQUENCE headers, the earlier security fields and the
  // field's own header. Header sizes vary with their contents: the outer one takes 2 octets for
  // 100 octets of contents but 3 for 150. A change to the order of fields above must be repeated
  // here.
  encoded.authentication_offset = ber::header_size(contents.size()) + version.size() + header.size() +
                                  ber::header_size(security_sequence.size()) +
                                  ber::header_size(security_fields.size()) + before_authentication.size() +
                                  ber::header_size(security.authentication.size());
  return encoded;
}

std::optional<DecodedMessage> decode_message(std::string_view datagram) {
  bool failed = false;
  ber::Reader input(datagram, failed);
  ber::Reader whole = input.enter();
  // Refuses octets that follow the message in the datagram.
  input.finish();

  DecodedMessage decoded;
  Message& message = decoded.message;
  // Equal bounds accept version 3 alone; the value itself is not needed.
  whole.integer(3, 3);

  ber::Reader header = whole.enter();
  message.id = static_cast<std::int32_t>(header.integer(0, int32_max));
  message.max_size = static_cast<std::int32_t>(header.integer(484, int32_max));
  std::string_view flags = header.octets();
  if (flags.size() != 1) header.fail();
  // The view is empty after a failed read, so its first octet may only be touched once that is
  // ruled out.
  message.flags = flags.empty() ? 0 : static_cast<std::uint8_t>(flags[0]);
  // Privacy without authentication is no valid level (RFC 3412, 6.4).
  if ((message.flags & flag_privacy) && !(message.flags & flag_authentication)) header.fail();
  header.integer(user_based_security_model, user_based_security_model);
  header.finish();

  ber::Element security_octets = whole.element(ber::tag::octet_string);
  // Opening the element, rather than starting a new reader on its contents, keeps offsets counted
  // from the start of the datagram and the failure flag shared.
  ber::Reader security_outer = whole.open(security_octets);
  ber::Reader security = security_outer.enter();
  security_outer.finish();
  SecurityParameters& parameters = message.security;
  parameters.engine_id = security.octets();
  parameters.engine_boots = static_cast<std::int32_t>(security.integer(0, int32_max));
  parameters.engine_time = static_cast<std::int32_t>(security.integer(0, int32_max));
  parameters.user_name = security.octets();
  // Read as an element and not through octets(), because its offset is needed to find the digest
  // in the datagram.
  ber::Element authentication = security.element(ber::tag::octet_string);
  parameters.authentication = authentication.contents;
  decoded.authentication_offset = authentication.offset;
  parameters.privacy = security.octets();
  security.finish();
  // Only the upper limits are checked, as both fields may be empty during discovery;
  // judge_discovery_reply sets its own minimum for the engine ID.
  if (parameters.engine_id.size() > max_engine_id_size || parameters.user_name.size() > max_user_name_size)
    security.fail();

  // An encrypted scoped PDU is an OCTET STRING here, which this reads as malformed.
  ber::Reader scoped = whole.enter();
  message.context_engine_id = scoped.octets();
  message.context_name = scoped.octets();
  message.pdu = decode_pdu(scoped);
  scoped.finish();
  whole.finish();

  if (failed) return std::nullopt;
  return decoded;
}

std::string value_text(const Value& value) {
  const std::string_view contents = value.contents;
  // Everything past this point is well formed for its tag, which is why the results of the decode
  // calls below are not checked.
  if (!is_valid_value(value.tag, contents)) return tagged_hex(value);
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  ber::Oid oid;
  switch (value.tag) {
    case ber::tag::octet_string:
      return is_utf8(contents) ? std::string(contents) : latin1_to_utf8(contents);
    case ber::tag::integer:
      ber::decode_signed(contents, signed_value);
      return std::to_string(signed_value);
    case ber::tag::counter32:
    case ber::tag::gauge32:
    case ber::tag::time_ticks:
    case ber::tag::counter64:
      ber::decode_unsigned(contents, unsigned_value);
      return std::to_string(unsigned_value);
    case ber::tag::object_identifier:
      ber::decode_oid(contents, oid);
      return ber::oid_text(oid);
    case ber::tag::ip_address: {
      std::string text;
      for (char c : contents) {
        if (!text.empty()) text += '.';
        // Without the cast, 192 would come out as -64 where char is signed.
        text += std::to_string(static_cast<std::uint8_t>(c));
      }
      return text;
    }
    case ber::tag::opaque:
      return "Opaque: " + hex(contents);
    case ber::tag::null:
      return "NULL";
    case ber::tag::no_such_object:
      return "noSuchObject";
    case ber::tag::no_such_instance:
      return "noSuchInstance";
    case ber::tag::end_of_mib_view:
      return "endOfMibView";
    // A type newly accepted by is_valid_value needs its own case above, or its values end up here
    // in hexadecimal.
    default:
      return tagged_hex(value);
  }
}

std::string error_status_name(std::int32_t error_status) {
  // 0 to 18, in RFC 3416's order.
  static constexpr const char* names[] = {
      "noError",    "tooBig",             "noSuchName",        "badValue",            "readOnly",
      "genErr",     "noAccess",           "wrongType",         "wrongLength",         "wrongEncoding",
      "wrongValue", "noCreation",         "inconsistentValue", "resourceUnavailable", "commitFailed",
      "undoFailed", "authorizationError", "notWritable",       "inconsistentName"};
  // The status comes from the message and may be any 32-bit number, so both ends are checked
  // before indexing: 18 gives "inconsistentName", while 19 and -1 get the description with the
  // number.
  if (error_status >= 0 && error_status < static_cast<std::int32_t>(std::size(names))) return names[error_status];
  return "error-status desconhecido (" + std::to_string(error_status) + ")";
}

}  // namespace snmp
