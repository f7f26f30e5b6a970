#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "snmp/message.hpp"
#include "snmp/request.hpp"
#include "snmp/text.hpp"
#include "snmp/usm.hpp"
#include "snmp_test_support.hpp"

namespace {

namespace tag = snmp::ber::tag;

const snmp::ber::Oid identification{1, 3, 6, 1, 2, 1, 33, 1, 1, 5, 0};

// A request as the manager encodes it, and the octets that the stand-in peers'
// own encoder (tests/e2e/peers/snmp_wire.py), which shares no code with the
// manager, wrote for the same request.
struct EncodedRequest {
  const char* name;
  std::function<std::string()> encode;
  const char* octets;
};

void PrintTo(const EncodedRequest& request, std::ostream* out) { *out << request.name; }

std::string authenticated_get_request() {
  snmp::Expectation expected;
  expected.engine_id = octets("000000000000000000000002");
  expected.user_name = "monitor";
  expected.request_id = 0x5678;
  expected.key = snmp::usm::localize_key(snmp::usm::password_to_key("maplesyrup"), expected.engine_id);
  snmp::usm::AgentClock clock;
  const auto now = std::chrono::steady_clock::now();
  clock.set(1, 2, now);
  return snmp::get_request(expected, identification, 0x1234, clock, now);
}

const EncodedRequest requests[] = {
    {"TheDiscoveryProbe", [] { return snmp::discovery_request(0x1234, 0x5678); },
     "303a020103300f02021234020300ffe30401040201030410300e0400020100020100040004000400"
     "301204000400a00c020256780201000201003000"},
    {"TheAuthenticatedGetRequest", authenticated_get_request,
     "3075020103300f02021234020300ffe3040105020103042f302d040c00000000000000000000000202010102010204076d"
     "6f6e69746f72040c1d55037e8d4df52d35b69dd50400302e040c0000000000000000000000020400a01c020256780201"
     "000201003010300e060a2b0601020121010105000500"},
};

class SnmpRequest : public ::testing::TestWithParam<EncodedRequest> {};

TEST_P(SnmpRequest, IsEncodedAsThePeersEncoderWritesIt) { EXPECT_EQ(hex(GetParam().encode()), GetParam().octets); }

INSTANTIATE_TEST_SUITE_P(SnmpMessage, SnmpRequest, ::testing::ValuesIn(requests),
                         [](const auto& request) { return std::string(request.param.name); });

snmp::Message response(std::vector<snmp::VarBind> bindings) {
  snmp::Message message;
  message.id = 99;
  message.flags = snmp::flag_authentication;
  message.security = {octets("8000000001020304"), 7, 1234, "monitor", std::string(12, '\0'), ""};
  message.context_engine_id = message.security.engine_id;
  message.pdu = {tag::response, 4321, 0, 0, std::move(bindings)};
  return message;
}

TEST(SnmpMessage, AResponseReadsBackAsItWasWritten) {
  snmp::Message sent = response({{identification, {tag::octet_string, "12345"}},
                                 {{1, 3, 6, 1, 2, 1, 1, 3, 0}, {tag::time_ticks, octets("00ffffffff")}}});
  snmp::EncodedMessage encoded = snmp::encode_message(sent);
  auto decoded = snmp::decode_message(encoded.octets);
  ASSERT_TRUE(decoded);
  const snmp::Message& read = decoded->message;
  EXPECT_EQ(decoded->authentication_offset, encoded.authentication_offset);
  EXPECT_EQ(encoded.octets.substr(encoded.authentication_offset, 12), std::string(12, '\0'));
  EXPECT_EQ(read.id, 99);
  EXPECT_EQ(read.flags, snmp::flag_authentication);
  EXPECT_EQ(read.security.engine_id, sent.security.engine_id);
  EXPECT_EQ(read.security.engine_boots, 7);
  EXPECT_EQ(read.security.engine_time, 1234);
  EXPECT_EQ(read.security.user_name, "monitor");
  EXPECT_EQ(read.pdu.type, tag::response);
  EXPECT_EQ(read.pdu.request_id, 4321);
  ASSERT_EQ(read.pdu.bindings.size(), 2u);
  EXPECT_EQ(read.pdu.bindings[0].name, identification);
  EXPECT_EQ(read.pdu.bindings[0].value.contents, "12345");
  EXPECT_EQ(read.pdu.bindings[1].value.tag, tag::time_ticks);
}

TEST(SnmpMessage, EveryCutOrExtendedMessageIsRejected) {
  const std::string whole = snmp::encode_message(response({{identification, {tag::octet_string, "12345"}}})).octets;
  ASSERT_TRUE(snmp::decode_message(whole));
  for (std::size_t size = 0; size < whole.size(); ++size)
    EXPECT_FALSE(snmp::decode_message(whole.substr(0, size))) << size;
  EXPECT_FALSE(snmp::decode_message(whole + '\0'));
}

namespace ber = snmp::ber;

std::string security_parameters(const std::string& user_name) {
  return ber::encode_octets(ber::encode(tag::sequence, ber::encode_octets("") + ber::encode_integer(0) +
                                                           ber::encode_integer(0) + ber::encode_octets(user_name) +
                                                           ber::encode_octets("") + ber::encode_octets("")));
}

std::string pdu(std::uint8_t type, const std::string& fields) { return ber::encode(type, fields); }

const std::string no_bindings = ber::encode(tag::sequence, "");
const std::string pdu_fields = ber::encode_integer(1) + ber::encode_integer(0) + ber::encode_integer(0) + no_bindings;

// A message put together from its parts, each one as BER; as it stands, a
// well-formed discovery report.
struct Parts {
  std::string version = ber::encode_integer(3);
  std::string id = ber::encode_integer(1);
  std::string max_size = ber::encode_integer(65507);
  std::string flags = ber::encode_octets("\x04");
  std::string model = ber::encode_integer(3);
  std::string security = security_parameters("");
  std::string scoped_pdu =
      ber::encode(tag::sequence, ber::encode_octets("") + ber::encode_octets("") + pdu(tag::report, pdu_fields));

  std::string message() const {
    return ber::encode(tag::sequence,
                       version + ber::encode(tag::sequence, id + max_size + flags + model) + security + scoped_pdu);
  }
};

TEST(SnmpMessage, MessagesOutsideWhatTheManagerSpeaksAreRejected) {
  ASSERT_TRUE(snmp::decode_message(Parts{}.message()));
  const auto scoped = [](const std::string& pdu) {
    return ber::encode(tag::sequence, ber::encode_octets("") + ber::encode_octets("") + pdu);
  };
  struct Case {
    const char* why;
    std::string Parts::*part;
    std::string value;
  } cases[] = {
      {"SNMPv2c", &Parts::version, ber::encode_integer(1)},
      {"a negative msgID", &Parts::id, ber::encode_integer(-1)},
      {"an msgMaxSize below 484", &Parts::max_size, ber::encode_integer(483)},
      {"two octets of msgFlags", &Parts::flags, ber::encode_octets(std::string("\x04\x00", 2))},
      {"no msgFlags", &Parts::flags, ber::encode_octets("")},
      {"privacy without authentication", &Parts::flags, ber::encode_octets("\x02")},
      {"another security model", &Parts::model, ber::encode_integer(2)},
      {"security parameters that are no SEQUENCE", &Parts::security, ber::encode_octets(ber::encode_integer(0))},
      {"a user name of 33 octets", &Parts::security, security_parameters(std::string(33, 'u'))},
      {"an encrypted scoped PDU", &Parts::scoped_pdu, ber::encode_octets("\x01\x02\x03")},
      {"an SNMPv1 trap PDU", &Parts::scoped_pdu, scoped(pdu(0xa4, pdu_fields))},
      {"a PDU without error-index", &Parts::scoped_pdu,
       scoped(pdu(tag::report, ber::encode_integer(1) + ber::encode_integer(0) + no_bindings))},
      {"a binding without value", &Parts::scoped_pdu,
       scoped(pdu(tag::response,
                  ber::encode_integer(1) + ber::encode_integer(0) + ber::encode_integer(0) +
                      ber::encode(tag::sequence, ber::encode(tag::sequence, ber::encode_oid(identification)))))},
  };
  for (const auto& [why, part, value] : cases) {
    Parts parts;
    parts.*part = value;
    EXPECT_FALSE(snmp::decode_message(parts.message())) << why;
  }
}

TEST(SnmpMessage, ValuesAsText) {
  struct Case {
    std::uint8_t tag;
    std::string contents;
    std::string text;
  } cases[] = {
      {tag::octet_string, "12345", "12345"},
      {tag::octet_string, "", ""},
      {tag::octet_string, "N\xc2\xba 42", "N\xc2\xba 42"},
      // Octets that are not UTF-8 are read as Latin-1.
      {tag::octet_string, "A\xff", "A\xc3\xbf"},
      {tag::integer, octets("fb"), "-5"},
      {tag::counter32, octets("00ffffffff"), "4294967295"},
      {tag::gauge32, octets("2a"), "42"},
      {tag::time_ticks, octets("0100"), "256"},
      {tag::counter64, octets("00ffffffffffffffff"), "18446744073709551615"},
      {tag::ip_address, octets("c0000201"), "192.0.2.1"},
      {tag::object_identifier, octets("2b06010201"), "1.3.6.1.2.1"},
      {tag::opaque, octets("9f7804"), "Opaque: 9f 78 04"},
      {tag::null, "", "NULL"},
      {tag::no_such_object, "", "noSuchObject"},
      {tag::no_such_instance, "", "noSuchInstance"},
      {tag::end_of_mib_view, "", "endOfMibView"},
  };
  for (const auto& [value_tag, contents, text] : cases) {
    // Through the decoder, which checks each type's form.
    auto decoded =
        snmp::decode_message(snmp::encode_message(response({{identification, {value_tag, contents}}})).octets);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(snmp::value_text(decoded->message.pdu.bindings.at(0).value), text);
  }
}

TEST(SnmpMessage, MalformedValuesAreRejected) {
  struct Case {
    std::uint8_t tag;
    std::string contents;
  } cases[] = {
      {tag::integer, octets("0100000000")},  // beyond Integer32
      {tag::counter32, octets("0100000000")}, {tag::counter32, octets("ff")}, {tag::ip_address, octets("c00002")},
      {tag::no_such_object, octets("00")},    {tag::object_identifier, ""},   {0x47, octets("00")},  // no type of SNMP
  };
  for (const auto& [value_tag, contents] : cases)
    EXPECT_FALSE(snmp::decode_message(snmp::encode_message(response({{identification, {value_tag, contents}}})).octets))
        << int(value_tag) << " " << hex(contents);
}

TEST(SnmpMessage, ErrorStatusNames) {
  struct Case {
    std::int32_t status;
    const char* name;
  } cases[] = {
      {0, "noError"},
      {1, "tooBig"},
      {5, "genErr"},
      {16, "authorizationError"},
      {18, "inconsistentName"},
      {19, "error-status desconhecido (19)"},
      {-1, "error-status desconhecido (-1)"},
  };
  for (const auto& [status, name] : cases) EXPECT_EQ(snmp::error_status_name(status), name);
}

TEST(SnmpText, CharactersAndUtf8) {
  const struct {
    std::string text;
    std::size_t characters;
  } counts[] = {
      {"maplesyrup", 10},
      {"senha\xc3\xa7\xc3\xa3o", 8},
      {"\xf0\x9f\x94\x91", 1},
  };
  for (const auto& [text, characters] : counts) EXPECT_EQ(snmp::character_count(text), characters) << hex(text);
  struct Case {
    std::string octets;
    bool utf8;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"\xc3\xa7", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xc3", false},              // cut
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
  };
  for (const auto& [text, utf8] : cases) EXPECT_EQ(snmp::is_utf8(text), utf8) << hex(text);
}

}  // namespace
