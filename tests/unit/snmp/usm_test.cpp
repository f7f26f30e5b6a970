/*
 * Checks the user-based security model in three steps: turning a password into a key, signing and
 * verifying a message with it, and judging the clock a message carries. Signing and verifying must
 * be given the same offset, that of the 12 octets reserved for the digest. An AgentClock is first
 * set, then asked to accept later readings, which may move it forward.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "snmp/usm.hpp"
#include "snmp_test_support.hpp"

namespace {

using namespace std::chrono_literals;

std::string key_hex(const snmp::usm::Key& key) { return hex({reinterpret_cast<const char*>(key.data()), key.size()}); }

// RFC 3414, A.3.1: the password "maplesyrup" and the engine ID 00...02.
TEST(SnmpUsm, KeysMatchTheRfcExample) {
  snmp::usm::Key key = snmp::usm::password_to_key("maplesyrup");
  EXPECT_EQ(key_hex(key), "9faf3283884e92834ebc9847d8edd963");
  EXPECT_EQ(key_hex(snmp::usm::localize_key(key, octets("000000000000000000000002"))),
            "526f5eed9fcce26f8964c2930787d82b");
}

TEST(SnmpUsm, ASignedMessageVerifiesAndAnyChangeBreaksIt) {
  const snmp::usm::Key key = snmp::usm::password_to_key("maplesyrup");
  // 20 octets in all, with the digest's place at offset 4, between text on both sides.
  std::string message = "head" + std::string(12, '\0') + "tail";
  snmp::usm::sign(message, 4, key);
  EXPECT_NE(message.substr(4, 12), std::string(12, '\0'));
  EXPECT_TRUE(snmp::usm::verify(message, 4, key));
  for (std::size_t index = 0; index < message.size(); ++index) {
    std::string changed = message;
    // Flips one bit of each octet in turn, in the digest as well as in the text around it.
    changed[index] ^= 0x01;
    EXPECT_FALSE(snmp::usm::verify(changed, 4, key)) << index;
  }
  EXPECT_FALSE(snmp::usm::verify(message, 4, snmp::usm::password_to_key("maplesyrupX")));
  // Parameters that would run past the message.
  EXPECT_FALSE(snmp::usm::verify(message, message.size() - 11, key));
  // The line above starts at 9, leaving 11 octets where 12 are needed. Here the offset is 21, past
  // the end, where an unsigned size minus offset would wrap round to a huge number.
  EXPECT_FALSE(snmp::usm::verify(message, message.size() + 1, key));
}

TEST(SnmpUsm, TheTimeWindow) {
  const auto start = std::chrono::steady_clock::time_point{} + 1000h;
  struct Case {
    const char* what;
    // Judged against boots 7 and time 1000. Being ahead is fine, but a message may lag by 150
    // seconds at most: 850 passes and 849 does not.
    std::int32_t boots, time;
    // How far the local clock has moved since set(). After 151 seconds the agent is taken to be at
    // 1151, so a message from 1000 is too old.
    std::chrono::seconds later;
    bool accepted;
  } cases[] = {
      {"the same clock", 7, 1000, 0s, true},
      {"a later time", 7, 1200, 0s, true},
      {"150 seconds behind", 7, 850, 0s, true},
      {"151 seconds behind", 7, 849, 0s, false},
      {"behind once the agent's clock has run on", 7, 1000, 151s, false},
      {"fewer boots", 6, 5000, 0s, false},
      {"more boots", 8, 3, 0s, true},
      {"boots stuck at their highest", snmp::usm::max_clock_value, 3, 0s, false},
  };
  for (const auto& [what, boots, time, later, accepted] : cases) {
    snmp::usm::AgentClock clock;
    clock.set(7, 1000, start);
    EXPECT_EQ(clock.accept(boots, time, start + later), accepted) << what;
  }
}

TEST(SnmpUsm, ALaterAuthenticClockIsTakenOver) {
  const auto start = std::chrono::steady_clock::time_point{} + 1000h;
  snmp::usm::AgentClock clock;
  clock.set(7, 1000, start);
  EXPECT_EQ(clock.time(start + 30s), 1030);
  ASSERT_TRUE(clock.accept(8, 5, start + 30s));
  EXPECT_EQ(clock.boots(), 8);
  // The accepted clock, time 5, counts from start + 30s, so ten seconds later it stands at 15.
  EXPECT_EQ(clock.time(start + 40s), 15);
  // An older message of the new boots no longer counts.
  EXPECT_FALSE(clock.accept(7, 2000, start + 40s));
}

}  // namespace
