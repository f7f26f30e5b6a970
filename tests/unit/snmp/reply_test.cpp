/*
 * Checks how judge_reply sorts an incoming datagram: a response, a report, a clock correction, or
 * something to discard, with the text that goes with it. Replies are built by the real encoder and
 * signer, then judged against a fixed expectation and a fixed agent clock. expectation(), reply()
 * and judge() must agree on the msgID, the request-id, the user, the engine ID and the clock, so
 * that a case fails to match only in what it changes on purpose. The outcome rests on the type of
 * PDU, the name in its binding, the signature and the IDs together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "snmp/message.hpp"
#include "snmp/reply.hpp"
#include "snmp/usm.hpp"
#include "snmp_test_support.hpp"

namespace {

namespace tag = snmp::ber::tag;
using Kind = snmp::Verdict::Kind;

}  // namespace

namespace snmp {

// A verdict's kind by its name, in the tests' messages.
void PrintTo(Verdict::Kind kind, std::ostream* out) {
  // Indexed by the enumerator's value, so it must follow the order of Verdict::Kind and grow with
  // it. The function stands in namespace snmp because GoogleTest looks it up where the type
  // belongs.
  static constexpr const char* names[] = {"discarded", "discovered", "response", "out_of_time", "report"};
  *out << names[static_cast<int>(kind)];
}

}  // namespace snmp

namespace {

const snmp::ber::Oid identification{1, 3, 6, 1, 2, 1, 33, 1, 1, 5, 0};
// This and the two names below differ only in their last arc but one (2, 3 and 5), which is what
// tells the reports apart.
const snmp::ber::Oid not_in_time_windows{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
const snmp::ber::Oid unknown_user_names{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0};
const snmp::ber::Oid wrong_digests{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0};

// Used both in the messages and for localizing the keys; a key localized to another engine ID
// would give a different digest.
const std::string engine_id = octets("80001f8804") + "responder";
// A fixed moment, so that no result depends on how long the tests take.
const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);

// Takes the two steps the manager's key needs: password to key, then key to this engine. Replies
// signed with the right key and the expectation both come through here, so they match.
snmp::usm::Key key_of(const char* password) {
  return snmp::usm::localize_key(snmp::usm::password_to_key(password), engine_id);
}

// What the manager waits for: msgID 99 and request-id 4321 of "monitor", with
// the key of "maplesyrup".
snmp::Expectation expectation() {
  snmp::Expectation expected;
  // A list of IDs, any of which a reply may answer; the tests need just one.
  expected.message_ids = {99};
  expected.request_id = 4321;
  expected.engine_id = engine_id;
  expected.user_name = "monitor";
  expected.key = key_of("maplesyrup");
  return expected;
}

// How a test reply is signed.
enum class Signature { none, right_key, other_key };

// A reply of `type` to the expected request with one binding, under the agent's
// clock at boots 7 and time 1000.
std::string reply(std::uint8_t type, const snmp::VarBind& binding, Signature signature,
                  std::int32_t request_id = 4321) {
  snmp::Message message;
  message.id = 99;
  // Flag and digest field go together: an unsigned reply has neither, and a signed one has the
  // flag and 12 zero octets as room for the digest.
  message.flags = signature == Signature::none ? 0 : snmp::flag_authentication;
  message.security = {engine_id, 7, 1000, "monitor", signature == Signature::none ? "" : std::string(12, '\0'), ""};
  message.context_engine_id = engine_id;
  message.pdu = {type, request_id, 0, 0, {binding}};
  snmp::EncodedMessage encoded = snmp::encode_message(message);
  // Signing comes last because the digest covers the finished octets. It is written into them in
  // place, at the offset the encoder reported.
  if (signature != Signature::none)
    snmp::usm::sign(encoded.octets, encoded.authentication_offset,
                    signature == Signature::right_key ? key_of("maplesyrup") : key_of("maplesyrupX"));
  return encoded.octets;
}

// Stands for the counter that a report carries; its value of 1 plays no part in these cases, which
// differ by the name.
snmp::VarBind counter(const snmp::ber::Oid& name) { return {name, {tag::counter32, octets("01")}}; }

// The clock is set to the boots and time that reply() writes, so no case falls outside the time
// window. It is made anew for each datagram, as judging one may move it on.
snmp::Verdict judge(const std::string& datagram) {
  snmp::usm::AgentClock clock;
  clock.set(7, 1000, now);
  return snmp::judge_reply(expectation(), datagram, clock, now);
}

// Reports with request-id 0 are still accepted, while a response with 4322 instead of 4321 is
// discarded. A wrong-digest report counts however it is signed, since a manager with the wrong
// password could not check the signature; an unknown-user report may be unsigned but not wrongly
// signed; a notInTimeWindow report must be authentic.
TEST(SnmpReply, WhatEachReplyDecides) {
  const struct {
    const char* what;
    std::string datagram;
    Kind kind;
    // The exact text of the verdict, so a change of wording has to be made here too. It is empty
    // for a response and for a clock correction.
    std::string text;
  } cases[] = {
      {"an authentic response", reply(tag::response, {identification, {tag::octet_string, "12345"}}, Signature::right_key),
       Kind::response, ""},
      {"an authentic response of a value of no SNMP type",
       reply(tag::response, {identification, {0x47, octets("0a0b")}}, Signature::right_key), Kind::response, ""},
      {"an authentic response of an INTEGER of 20 octets",
       reply(tag::response, {identification, {tag::integer, std::string(20, '\x11')}}, Signature::right_key),
       Kind::response, ""},
      {"a response signed with another key",
       reply(tag::response, {identification, {tag::octet_string, "12345"}}, Signature::other_key), Kind::discarded,
       "não pôde ser autenticada"},
      {"an unsigned response", reply(tag::response, {identification, {tag::octet_string, "12345"}}, Signature::none),
       Kind::discarded, "não estava autenticada"},
      {"a response to another request",
       reply(tag::response, {identification, {tag::octet_string, "12345"}}, Signature::right_key, 4322),
       Kind::discarded, "não correspondia à requisição"},
      // The wrong password's report, whether the agent leaves it unsigned (snmpd)
      // or signs it with the user's real key, which the manager lacks (pysnmp).
      {"an unsigned wrong-digest report", reply(tag::report, counter(wrong_digests), Signature::none, 0),
       Kind::report, "Falha na autenticação: senha SNMPv3 incorreta."},
      {"a wrong-digest report signed with a key the manager lacks",
       reply(tag::report, counter(wrong_digests), Signature::other_key, 0), Kind::report,
       "Falha na autenticação: senha SNMPv3 incorreta."},
      {"a wrong-digest report signed with the manager's key",
       reply(tag::report, counter(wrong_digests), Signature::right_key, 0), Kind::report,
       "Falha na autenticação: senha SNMPv3 incorreta."},
      {"an unsigned unknown-user report", reply(tag::report, counter(unknown_user_names), Signature::none, 0),
       Kind::report, "Usuário SNMPv3 desconhecido pelo LUMAK."},
      // Any other report that claims a signature must carry one that holds.
      {"an unknown-user report signed with another key",
       reply(tag::report, counter(unknown_user_names), Signature::other_key, 0), Kind::discarded,
       "não pôde ser autenticada"},
      // Its clock is taken over, so it counts only when authentic.
      {"an authentic notInTimeWindow report", reply(tag::report, counter(not_in_time_windows), Signature::right_key),
       Kind::out_of_time, ""},
      {"a notInTimeWindow report signed with another key",
       reply(tag::report, counter(not_in_time_windows), Signature::other_key), Kind::discarded,
       "não pôde ser autenticada"},
      {"an unsigned notInTimeWindow report", reply(tag::report, counter(not_in_time_windows), Signature::none),
       Kind::discarded, "não estava autenticada"},
  };
  for (const auto& [what, datagram, kind, text] : cases) {
    snmp::Verdict verdict = judge(datagram);
    EXPECT_EQ(verdict.kind, kind) << what;
    EXPECT_EQ(verdict.text, text) << what;
  }
}

// The same datagram is accepted as a report in the table above. Here only the expected msgID
// differs, 98 against the 99 it carries, so leniency about the signature does not extend to
// replies to other messages.
TEST(SnmpReply, AWrongDigestReportOfAnotherMessageIsDiscarded) {
  std::string datagram = reply(tag::report, counter(wrong_digests), Signature::other_key, 0);
  snmp::Expectation expected = expectation();
  expected.message_ids = {98};
  snmp::usm::AgentClock clock;
  clock.set(7, 1000, now);
  snmp::Verdict verdict = snmp::judge_reply(expected, datagram, clock, now);
  EXPECT_EQ(verdict.kind, Kind::discarded);
  EXPECT_EQ(verdict.text, "não correspondia à requisição");
}

}  // namespace
