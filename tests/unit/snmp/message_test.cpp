/*
 * Checks how SNMPv3 requests are encoded, how messages are decoded or refused, and how values,
 * error codes and UTF-8 text are handled. Input for the decoder comes from two builders:
 * response() fills an snmp::Message and leaves the octets to encode_message, while Parts joins raw
 * BER pieces so that one of them can be replaced by something wrong. Tests of refusals first show
 * that the unchanged message decodes, as otherwise a refusal would prove nothing. Decoding does
 * not verify signatures, so the messages built here carry zeros or nothing where a digest would
 * stand.
 */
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

// The object that the test request asks for and the test responses answer with. The final 0 picks
// the single instance of a scalar object.
const snmp::ber::Oid identification{1, 3, 6, 1, 2, 1, 33, 1, 1, 5, 0};

// A request as the manager encodes it, and the octets that the stand-in peers'
// own encoder (tests/e2e/peers/snmp_wire.py), which shares no code with the
// manager, wrote for the same request.
struct EncodedRequest {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // A function rather than a finished string, so that the manager's code runs inside the test and
  // not while the program's globals are being set up.
  std::function<std::string()> encode;
  // Lower-case hex, compared as text with what hex() returns.
  const char* octets;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it the parameter would be shown as raw bytes.
void PrintTo(const EncodedRequest& request, std::ostream* out) { *out << request.name; }

// Builds the request with nothing left to chance, so that its digest can be compared octet by
// octet. The msgID 0x1234 and the request-id 0x5678 show up in the expected octets as 02021234 and
// 02025678.
std::string authenticated_get_request() {
  snmp::Expectation expected;
  expected.engine_id = octets("000000000000000000000002");
  expected.user_name = "monitor";
  expected.request_id = 0x5678;
  // The localized key depends on the engine ID, so the engine ID must be set before this line.
  expected.key = snmp::usm::localize_key(snmp::usm::password_to_key("maplesyrup"), expected.engine_id);
  snmp::usm::AgentClock clock;
  const auto now = std::chrono::steady_clock::now();
  // The same `now` goes to set() and to get_request(), so no time passes between them and the
  // message carries boots 1 and time 2 exactly. A second reading of the clock could change the
  // time, and with it the digest.
  clock.set(1, 2, now);
  return snmp::get_request(expected, identification, 0x1234, clock, now);
}

// The second request holds its 12-octet digest after the user name, from 1d55037e to 35b69dd5.
// Since the digest covers the whole message, a change to any field of that request changes those
// octets too.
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

// A response that claims authentication but is never signed: the digest's place holds 12 zero
// octets. That is enough for these tests, since decode_message looks at the form of a message and
// not at its digest.
snmp::Message response(std::vector<snmp::VarBind> bindings) {
  snmp::Message message;
  message.id = 99;
  message.flags = snmp::flag_authentication;
  // Filled by position, so the order of the members counts: after the engine ID come boots 7 and
  // time 1234, then the user name and the room for the digest.
  message.security = {octets("8000000001020304"), 7, 1234, "monitor", std::string(12, '\0'), ""};
  message.context_engine_id = message.security.engine_id;
  message.pdu = {tag::response, 4321, 0, 0, std::move(bindings)};
  return message;
}

TEST(SnmpMessage, AResponseReadsBackAsItWasWritten) {
  snmp::Message sent = response({{identification, {tag::octet_string, "12345"}}});
  snmp::EncodedMessage encoded = snmp::encode_message(sent);
  auto decoded = snmp::decode_message(encoded.octets);
  // An ASSERT, because the lines below dereference the result.
  ASSERT_TRUE(decoded);
  const snmp::Message& read = decoded->message;
  // Signing writes the digest at the encoder's offset and verification needs it at the decoder's,
  // so the two must agree.
  EXPECT_EQ(decoded->authentication_offset, encoded.authentication_offset);
  // The offset points at the contents themselves, past their tag and length; otherwise the 12
  // octets found here would not be zeros alone.
  EXPECT_EQ(encoded.octets.substr(encoded.authentication_offset, 12), std::string(12, '\0'));
  EXPECT_EQ(read.id, 99);
  EXPECT_EQ(read.flags, snmp::flag_authentication);
  EXPECT_EQ(read.security.engine_id, sent.security.engine_id);
  EXPECT_EQ(read.security.engine_boots, 7);
  EXPECT_EQ(read.security.engine_time, 1234);
  EXPECT_EQ(read.security.user_name, "monitor");
  EXPECT_EQ(read.pdu.type, tag::response);
  EXPECT_EQ(read.pdu.request_id, 4321);
  ASSERT_EQ(read.pdu.bindings.size(), 1u);
  EXPECT_EQ(read.pdu.bindings[0].name, identification);
  EXPECT_EQ(read.pdu.bindings[0].value.tag, tag::octet_string);
  EXPECT_EQ(read.pdu.bindings[0].value.contents, "12345");
}

TEST(SnmpMessage, EveryCutOrExtendedMessageIsRejected) {
  const std::string whole = snmp::encode_message(response({{identification, {tag::octet_string, "12345"}}})).octets;
  ASSERT_TRUE(snmp::decode_message(whole));
  // Cuts the message at each length from 0 to one octet short of the whole, so that the end falls
  // inside every field and every header once.
  for (std::size_t size = 0; size < whole.size(); ++size)
    EXPECT_FALSE(snmp::decode_message(whole.substr(0, size))) << size;
  // One octet behind the outer SEQUENCE is already too much.
  EXPECT_FALSE(snmp::decode_message(whole + '\0'));
}

namespace ber = snmp::ber;

// The parameters are a SEQUENCE wrapped in an OCTET STRING: engine ID, boots, time, user name, and
// two empty strings for authentication and privacy. Only the user name varies, as its length is
// what a case below tests.
std::string security_parameters(const std::string& user_name) {
  return ber::encode_octets(ber::encode(tag::sequence, ber::encode_octets("") + ber::encode_integer(0) +
                                                           ber::encode_integer(0) + ber::encode_octets(user_name) +
                                                           ber::encode_octets("") + ber::encode_octets("")));
}

// The PDU's type is itself the BER tag, which lets a case pass a type that the manager does not
// speak, such as 0xa4.
std::string pdu(std::uint8_t type, const std::string& fields) { return ber::encode(type, fields); }

// Must stay above pdu_fields, which uses it: globals of one source file are initialized in the
// order of their definitions.
const std::string no_bindings = ber::encode(tag::sequence, "");
// The fields in their order: request-id 1, error-status 0, error-index 0 and an empty list of
// bindings.
const std::string pdu_fields = ber::encode_integer(1) + ber::encode_integer(0) + ber::encode_integer(0) + no_bindings;

// A message put together from its parts, each one as BER; as it stands, a
// well-formed discovery report.
struct Parts {
  std::string version = ber::encode_integer(3);
  std::string id = ber::encode_integer(1);
  std::string max_size = ber::encode_integer(65507);
  // Neither the authentication bit (0x01) nor the privacy bit (0x02) is set, which fits the empty
  // security parameters.
  std::string flags = ber::encode_octets("\x04");
  std::string model = ber::encode_integer(3);
  std::string security = security_parameters("");
  // The context engine ID and the context name, both empty, come before the PDU.
  std::string scoped_pdu =
      ber::encode(tag::sequence, ber::encode_octets("") + ber::encode_octets("") + pdu(tag::report, pdu_fields));

  // Joins the parts when called, so a part replaced beforehand is taken in. The lengths of the
  // enclosing SEQUENCEs are worked out anew, so a part of another size leaves the rest of the
  // message well formed.
  std::string message() const {
    return ber::encode(tag::sequence,
                       version + ber::encode(tag::sequence, id + max_size + flags + model) + security + scoped_pdu);
  }
};

// A Response-PDU whose one variable binding holds `binding`'s octets.
std::string response_pdu(const std::string& binding) {
  // The inner SEQUENCE is the binding and the outer one is the list. `binding` goes in as it is,
  // so a caller can leave out a value, add one or break a length while the layers around it stay
  // correct.
  return pdu(tag::response, ber::encode_integer(1) + ber::encode_integer(0) + ber::encode_integer(0) +
                                ber::encode(tag::sequence, ber::encode(tag::sequence, binding)));
}

// Each case changes one part of a message that is otherwise accepted. The limits are tested one
// step outside: 483 against 484, and 33 octets of user name against 32. The two flag octets are
// given with an explicit length, as the string would otherwise end at the zero. In 0405 followed
// by "123", five octets are announced and three are there; 5f has its five low bits set, the mark
// of a tag number above 30.
TEST(SnmpMessage, MessagesOutsideWhatTheManagerSpeaksAreRejected) {
  ASSERT_TRUE(snmp::decode_message(Parts{}.message()));
  const auto scoped = [](const std::string& pdu) {
    return ber::encode(tag::sequence, ber::encode_octets("") + ber::encode_octets("") + pdu);
  };
  struct Case {
    const char* why;
    // Points to the member of Parts to replace, so one loop can serve cases that touch different
    // fields.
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
      {"a binding without value", &Parts::scoped_pdu, scoped(response_pdu(ber::encode_oid(identification)))},
      {"a binding with two values", &Parts::scoped_pdu,
       scoped(response_pdu(ber::encode_oid(identification) + ber::encode_null() + ber::encode_null()))},
      {"a binding whose name is no OBJECT IDENTIFIER", &Parts::scoped_pdu,
       scoped(response_pdu(ber::encode_octets("name") + ber::encode_null()))},
      {"a binding whose name is malformed", &Parts::scoped_pdu,
       scoped(response_pdu(ber::encode(tag::object_identifier, "") + ber::encode_null()))},
      {"a value whose length runs past its binding", &Parts::scoped_pdu,
       scoped(response_pdu(ber::encode_oid(identification) + octets("0405") + "123"))},
      {"a value of a tag number above 30", &Parts::scoped_pdu,
       scoped(response_pdu(ber::encode_oid(identification) + octets("5f210100")))},
  };
  for (const auto& [why, part, value] : cases) {
    Parts parts;
    parts.*part = value;
    EXPECT_FALSE(snmp::decode_message(parts.message())) << why;
  }
}

// `contents` is what follows the tag and length. fb is -5 in two's complement, and 00ffffffff
// needs its zero to stay positive. Numbers must also fit their type: 0100000000 is 4294967296, one
// more than a Counter32 can hold, and so comes out in hexadecimal.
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
      {tag::counter64, octets("0123456789abcdef"), "81985529216486895"},
      // Control characters stay as they came: the console and the writers of the
      // query and the configuration file make them safe.
      {tag::octet_string, "\x01\x1b[2J\x7f", "\x01\x1b[2J\x7f"},
      // A tag of no SNMP type, and contents that are not of their type's form,
      // are handed on as the tag and the octets in hexadecimal.
      {0x47, octets("0a0b"), "[tag 0x47] 0a 0b"},
      {0x47, "", "[tag 0x47]"},
      {0x83, octets("00"), "[tag 0x83] 00"},
      {0x30, octets("0500"), "[tag 0x30] 05 00"},
      {tag::integer, octets("0100000000"), "[tag 0x02] 01 00 00 00 00"},  // beyond Integer32
      {tag::integer, std::string(20, '\x11'), "[tag 0x02] " + std::string("11 11 11 11 11 11 11 11 11 11 "
                                                                           "11 11 11 11 11 11 11 11 11 11")},
      {tag::integer, octets("0005"), "[tag 0x02] 00 05"},  // not the shortest form
      {tag::integer, "", "[tag 0x02]"},
      {tag::counter32, octets("0100000000"), "[tag 0x41] 01 00 00 00 00"},
      {tag::counter32, octets("ff"), "[tag 0x41] ff"},  // negative
      {tag::counter64, octets("010000000000000000"), "[tag 0x46] 01 00 00 00 00 00 00 00 00"},
      {tag::ip_address, octets("c00002"), "[tag 0x40] c0 00 02"},
      {tag::no_such_object, octets("00"), "[tag 0x80] 00"},
      {tag::null, octets("00"), "[tag 0x05] 00"},
      {tag::object_identifier, "", "[tag 0x06]"},
      {tag::object_identifier, octets("2b86"), "[tag 0x06] 2b 86"},
  };
  for (const auto& [value_tag, contents, text] : cases) {
    // Through the decoder, which hands on every value as it came.
    auto decoded =
        snmp::decode_message(snmp::encode_message(response({{identification, {value_tag, contents}}})).octets);
    // Contents that do not suit their tag must not make the whole message fail; judging them is
    // left to value_text.
    ASSERT_TRUE(decoded) << text;
    // Using at() makes a missing binding an exception rather than a read out of bounds.
    EXPECT_EQ(snmp::value_text(decoded->message.pdu.bindings.at(0).value), text);
  }
}

// What follows the first binding inside the list is neither returned nor checked, even where it is
// malformed: 300c announces 12 octets and only 4 follow. This leniency ends with the list, as an
// octet behind the whole message is still refused.
TEST(SnmpMessage, OnlyTheFirstBindingIsRead) {
  const std::string first =
      ber::encode(tag::sequence, ber::encode_oid(identification) + ber::encode_octets("12345"));
  const struct {
    const char* what;
    // Raw octets placed right behind the first binding. The list's own length counts them in, so
    // the layers outside it stay valid.
    std::string after;
  } cases[] = {
      {"nothing", ""},
      {"a second binding", ber::encode(tag::sequence, ber::encode_oid({1, 3, 6, 1}) + ber::encode_null())},
      {"a second binding without value", ber::encode(tag::sequence, ber::encode_oid({1, 3, 6, 1}))},
      {"a second binding with a malformed name",
       ber::encode(tag::sequence, ber::encode(tag::object_identifier, octets("2b86")) + ber::encode_null())},
      {"a second binding that is no SEQUENCE", ber::encode_integer(7)},
      {"a second binding cut short", octets("300c060a2b06")},
      {"a stray octet", octets("00")},
  };
  for (const auto& [what, after] : cases) {
    Parts parts;
    parts.scoped_pdu = ber::encode(
        tag::sequence,
        ber::encode_octets("") + ber::encode_octets("") +
            pdu(tag::response, ber::encode_integer(1) + ber::encode_integer(0) + ber::encode_integer(0) +
                                   ber::encode(tag::sequence, first + after)));
    auto decoded = snmp::decode_message(parts.message());
    ASSERT_TRUE(decoded) << what;
    ASSERT_EQ(decoded->message.pdu.bindings.size(), 1u) << what;
    EXPECT_EQ(decoded->message.pdu.bindings[0].name, identification) << what;
    EXPECT_EQ(snmp::value_text(decoded->message.pdu.bindings[0].value), "12345") << what;
  }
}

// 18 is the highest status with a name here, so 19 and -1 test both sides of the range. The
// fallback text carries the number, negative ones included.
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

// Characters are counted as code points, not octets: the second text has 10 octets but 8
// characters, and the third has 4 octets for one. For is_utf8, f48fbfbf is U+10FFFF, the last code
// point, and f4908080 would be the one after it.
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
  // Failures show the octets in hex, since some of these texts cannot be printed as they are.
  for (const auto& [text, utf8] : cases) EXPECT_EQ(snmp::is_utf8(text), utf8) << hex(text);
}

}  // namespace
