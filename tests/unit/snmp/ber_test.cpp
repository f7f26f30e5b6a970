/*
 * Checks the BER codec in both directions: values are encoded and compared as hex, read back
 * through a Reader, and malformed octets are shown to be refused. A Reader reports trouble through
 * the bool handed to it at construction, so the tests look at that flag after the reads, not at
 * the values returned. Each case therefore starts with a flag of its own set to false. The calls
 * to finish() matter as much as the reads, because they turn leftover octets into a failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "snmp/ber.hpp"
#include "snmp_test_support.hpp"

namespace {

using snmp::ber::Oid;
using snmp::ber::Reader;

// The contents are two's complement, so the top bit decides the sign. 128 needs a leading zero (00
// 80), as 80 alone is -128; -129 needs two octets, ff 7f. 65507 is ffe3, whose top bit is set, and
// so takes three.
TEST(SnmpBer, IntegersRoundTripInTheirShortestForm) {
  struct Case {
    std::int64_t value;
    std::string encoded;
  } cases[] = {
      {0, "020100"},
      {127, "02017f"},
      {128, "02020080"},
      {256, "02020100"},
      {-1, "0201ff"},
      {-128, "020180"},
      {-129, "0202ff7f"},
      {65507, "020300ffe3"},
      {std::numeric_limits<std::int32_t>::max(), "02047fffffff"},
      {std::numeric_limits<std::int32_t>::min(), "020480000000"},
      {std::numeric_limits<std::int64_t>::min(), "02088000000000000000"},
  };
  for (const auto& [value, encoded] : cases) {
    EXPECT_EQ(hex(snmp::ber::encode_integer(value)), encoded) << value;
    bool failed = false;
    std::string input = octets(encoded);
    Reader reader(input, failed);
    // The widest range there is, so that only the encoding, not the limits, could make the read
    // fail.
    EXPECT_EQ(reader.integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
              value);
    reader.finish();
    EXPECT_FALSE(failed) << encoded;
  }
}

// The first two arcs share one number, 40 times the first plus the second: 1.3 gives 43, or 2b.
// For 2.999 that is 80 + 999 = 1079 = 8 * 128 + 55, written in groups of seven bits as 88 37. The
// largest 32-bit arc takes five octets.
TEST(SnmpBer, ObjectIdentifiersRoundTrip) {
  struct Case {
    Oid oid;
    std::string encoded;
  } cases[] = {
      {{1, 3, 6, 1, 2, 1, 33, 1, 1, 5, 0}, "060a2b060102012101010500"},
      {{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}, "060a2b060106030f01010400"},
      // X.690's example: the second arc of 2 goes past 39.
      {{2, 999, 3}, "0603883703"},
      {{1, 3, 4294967295u}, "06062b8fffffff7f"},
  };
  for (const auto& [oid, encoded] : cases) {
    EXPECT_EQ(hex(snmp::ber::encode_oid(oid)), encoded) << snmp::ber::oid_text(oid);
    bool failed = false;
    std::string input = octets(encoded);
    Reader reader(input, failed);
    EXPECT_EQ(reader.oid(), oid) << encoded;
    EXPECT_FALSE(failed) << encoded;
  }
  EXPECT_EQ(snmp::ber::oid_text({1, 3, 6, 1, 2, 1, 33, 1, 1, 5, 0}), "1.3.6.1.2.1.33.1.1.5.0");
}

TEST(SnmpBer, LengthsTakeTheLongFormFrom128Octets) {
  // The sizes lie on both sides of each change of the header: 127 is the last to fit the short
  // form, while 128, 256 and 65536 are the first to need one, two and three further length octets.
  for (std::size_t size : {0u, 127u, 128u, 255u, 256u, 65535u, 65536u}) {
    std::string encoded = snmp::ber::encode_octets(std::string(size, 'x'));
    EXPECT_EQ(encoded.size(), snmp::ber::header_size(size) + size) << size;
    bool failed = false;
    Reader reader(encoded, failed);
    EXPECT_EQ(reader.octets().size(), size);
    reader.finish();
    EXPECT_FALSE(failed) << size;
  }
  EXPECT_EQ(hex(snmp::ber::encode_octets(std::string(128, 'x'))).substr(0, 6), "048180");
  EXPECT_EQ(hex(snmp::ber::encode_octets(std::string(256, 'x'))).substr(0, 8), "04820100");
}

// What each malformed input is read as; every one must fail, none read past its end.
TEST(SnmpBer, DecodingIsStrict) {
  using Read = std::function<void(Reader&)>;
  // The upper limit of 1000 serves the case 03e9, which is 1001; the lower one is left wide open.
  const Read integer = [](Reader& r) { r.integer(std::numeric_limits<std::int64_t>::min(), 1000); };
  const Read text = [](Reader& r) { r.octets(); };
  const Read oid = [](Reader& r) { r.oid(); };
  const Read null = [](Reader& r) { r.null(); };
  // The inner reader must stop at the end of its SEQUENCE and pass its failure on to the same
  // flag. In 3003020201 the INTEGER claims two octets, but its SEQUENCE has only one left.
  const Read sequence = [](Reader& r) { r.enter().integer(0, 10); };
  struct Case {
    const char* why;
    std::string input;
    Read read;
  } cases[] = {
      {"nothing", "", text},
      {"a tag without length", "04", text},
      {"the indefinite length", "0480414200", text},
      {"contents past the end", "040541", text},
      {"length octets past the end", "048400", text},
      {"a long length past the end", "0482ffff41", text},
      {"a tag number above 30", "1f0100", text},
      {"another type", "020100", text},
      {"a constructed OCTET STRING", "2403040141", text},
      {"an empty INTEGER", "0200", integer},
      {"a padded INTEGER", "0202007f", integer},
      {"a padded negative INTEGER", "0202ff80", integer},
      {"an INTEGER of 9 octets", "0209010000000000000000", integer},
      {"an INTEGER above the range", "020203e9", integer},
      {"an empty OID", "0600", oid},
      {"a padded sub-identifier", "06032b8001", oid},
      {"a cut sub-identifier", "06022b86", oid},
      {"a sub-identifier over 32 bits", "06072b9080808000", oid},
      {"a NULL with contents", "050100", null},
      {"a SEQUENCE whose element runs out of it", "3003020201", sequence},
      {"an element after the end of a SEQUENCE",
       "3003020105"
       "00",
       [](Reader& r) {
         // The SEQUENCE and its INTEGER 5 are well formed here; only finish() on the outer reader
         // can notice the 00 behind them.
         r.enter().integer(0, 10);
         r.finish();
       }},
      {"an element left in a SEQUENCE", "3006020105020105",
       [](Reader& r) {
         // Kept in a variable so that finish() is asked of the SEQUENCE itself, where the second
         // INTEGER is still unread.
         Reader inner = r.enter();
         inner.integer(0, 10);
         inner.finish();
       }},
  };
  for (const auto& [why, input_hex, read] : cases) {
    bool failed = false;
    // Copied into a buffer of its own exact size, so that a read past the end shows under a sanitizer.
    std::string input = octets(input_hex);
    Reader reader(input, failed);
    read(reader);
    EXPECT_TRUE(failed) << why;
  }
}

TEST(SnmpBer, MoreLengthOctetsThanNeededAreAllowed) {
  // RFC 3417, 8 permits them in the long form.
  bool failed = false;
  std::string input = octets("048200034142 43");
  Reader reader(input, failed);
  EXPECT_EQ(reader.octets(), "ABC");
  reader.finish();
  EXPECT_FALSE(failed);
}

// decode_unsigned gets the contents alone, without tag and length. Nine octets are valid only when
// the first is the padding zero: 00 and eight ff is the 64-bit maximum, while 01 and eight ff
// overflows. A lone ff would be negative, and 007f has a zero it does not need.
TEST(SnmpBer, UnsignedIntegersUseAPaddingZeroOnlyBeforeAHighBit) {
  struct Case {
    std::string contents;
    bool valid;
    std::uint64_t value;
  } cases[] = {
      {"00", true, 0},
      {"7f", true, 127},
      {"00ff", true, 255},
      {"00ffffffff", true, 4294967295u},
      {"00ffffffffffffffff", true, std::numeric_limits<std::uint64_t>::max()},
      {"", false, 0},
      {"ff", false, 0},
      {"007f", false, 0},
      {"01ffffffffffffffff", false, 0},
  };
  for (const auto& [contents, valid, value] : cases) {
    std::uint64_t decoded = 0;
    EXPECT_EQ(snmp::ber::decode_unsigned(octets(contents), decoded), valid) << contents;
    // For refused contents only the return value is checked, so nothing is promised here about
    // what `decoded` then holds.
    if (valid) {
      EXPECT_EQ(decoded, value) << contents;
    }
  }
}

}  // namespace
