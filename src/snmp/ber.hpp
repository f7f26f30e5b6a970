#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The part of ASN.1's Basic Encoding Rules that SNMP uses (RFC 3417): definite
// lengths, primitive simple types, one-octet tags. Encoding writes the shortest
// form; decoding is strict and never reads past its input.
namespace snmp::ber {

// The tags of the types that SNMPv3 messages carry.
namespace tag {
inline constexpr std::uint8_t integer = 0x02;
inline constexpr std::uint8_t octet_string = 0x04;
inline constexpr std::uint8_t null = 0x05;
inline constexpr std::uint8_t object_identifier = 0x06;
inline constexpr std::uint8_t sequence = 0x30;
inline constexpr std::uint8_t ip_address = 0x40;
inline constexpr std::uint8_t counter32 = 0x41;
inline constexpr std::uint8_t gauge32 = 0x42;
inline constexpr std::uint8_t time_ticks = 0x43;
inline constexpr std::uint8_t opaque = 0x44;
inline constexpr std::uint8_t counter64 = 0x46;
inline constexpr std::uint8_t no_such_object = 0x80;
inline constexpr std::uint8_t no_such_instance = 0x81;
inline constexpr std::uint8_t end_of_mib_view = 0x82;
inline constexpr std::uint8_t get_request = 0xa0;
inline constexpr std::uint8_t get_next_request = 0xa1;
inline constexpr std::uint8_t response = 0xa2;
inline constexpr std::uint8_t set_request = 0xa3;
inline constexpr std::uint8_t get_bulk_request = 0xa5;
inline constexpr std::uint8_t inform_request = 0xa6;
inline constexpr std::uint8_t trap = 0xa7;
inline constexpr std::uint8_t report = 0xa8;
}  // namespace tag

// An object identifier as its list of sub-identifiers.
using Oid = std::vector<std::uint32_t>;

// The most sub-identifiers an object identifier may have (RFC 2578, 3.5).
inline constexpr std::size_t max_oid_length = 128;

// One element: `tag`, its length and `contents`.
std::string encode(std::uint8_t tag, std::string_view contents);

// An INTEGER (or another integer type under `tag`) in two's complement, shortest form.
std::string encode_integer(std::int64_t value, std::uint8_t tag = tag::integer);

// An OCTET STRING.
std::string encode_octets(std::string_view octets);

// A NULL.
std::string encode_null();

// An OBJECT IDENTIFIER; it needs at least two sub-identifiers, the first 0, 1 or 2.
std::string encode_oid(const Oid& oid);

// The number of tag and length octets in front of `content_size` octets of contents.
std::size_t header_size(std::size_t content_size);

// `contents` read as a two's complement integer of at most 8 octets in its
// shortest form; false when they are not one.
bool decode_signed(std::string_view contents, std::int64_t& value);

// `contents` read as a non-negative integer of at most 64 bits in its shortest
// form (a leading zero octet only before a high bit); false when they are not one.
bool decode_unsigned(std::string_view contents, std::uint64_t& value);

// `contents` read as object identifier sub-identifiers; false when malformed.
bool decode_oid(std::string_view contents, Oid& oid);

// The dotted text of an object identifier ("1.3.6.1").
std::string oid_text(const Oid& oid);

// One element as decoded: its tag, its contents, and the offset of the contents
// within the whole input.
struct Element {
  std::uint8_t tag = 0;
  std::string_view contents;
  std::size_t offset = 0;
};

// Reads elements one after another from a piece of input. Any malformed or
// unexpected element sets the `failed` flag that the caller gave, which all
// readers of one input share; once it is set every read returns an empty value,
// so a decoder reads on and checks the flag once at the end.
class Reader {
 public:
  // Reads `data`, which begins at `offset` of the whole input.
  Reader(std::string_view data, bool& failed, std::size_t offset = 0);

  // True when nothing is left to read.
  bool at_end() const;
  // The next element, whatever its tag.
  Element element();
  // The next element, which must carry `tag`.
  Element element(std::uint8_t tag);
  // A reader of the next element's contents, which must carry `tag`.
  Reader enter(std::uint8_t tag = tag::sequence);
  // A reader of the contents of `element`, one that this reader gave.
  Reader open(const Element& element);
  // The next element as an integer under `tag` within [minimum, maximum].
  std::int64_t integer(std::int64_t minimum, std::int64_t maximum, std::uint8_t tag = tag::integer);
  // The contents of the next OCTET STRING.
  std::string_view octets();
  // The next OBJECT IDENTIFIER.
  Oid oid();
  // The next element, a NULL.
  void null();
  // Fails unless everything has been read.
  void finish();
  // Marks the input as malformed.
  void fail();
  // True while nothing malformed has been met.
  bool ok() const;

 private:
  std::string_view data_;
  std::size_t position_ = 0;
  std::size_t offset_;
  bool* failed_;
};

}  // namespace snmp::ber
