/*
 * Converts values to BER octets and back. The encoders build the contents first and pass them to
 * encode, which puts the tag and length in front, so nested structures grow from the inside out.
 * Reader goes the other way: element() does the bounds checks and moves the position, and the
 * typed reads pass its contents on to the decode functions. Readers opened on nested contents
 * point at the same failure flag, so an error in one stops them all. Contents are views into the
 * input, which must outlive them, as must the flag.
 */
#include "snmp/ber.hpp"

#include <limits>

namespace snmp::ber {
namespace {

// Below 0x80 the length is its own octet; otherwise an octet 0x80 | count comes first, then the
// length in big-endian order: 300 gives 82 01 2c.
void append_length(std::string& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return;
  }
  std::string octets;
  for (; length != 0; length >>= 8) octets.insert(octets.begin(), static_cast<char>(length & 0xff));
  out.push_back(static_cast<char>(0x80 | octets.size()));
  out += octets;
}

// Writes base 128, highest group first, with the high bit set on all octets but the last: 311 = 2
// * 128 + 55 gives 82 37.
void append_sub_identifier(std::string& out, std::uint64_t value) {
  std::string octets(1, static_cast<char>(value & 0x7f));
  for (value >>= 7; value != 0; value >>= 7) octets.insert(octets.begin(), static_cast<char>(0x80 | (value & 0x7f)));
  out += octets;
}

std::uint8_t octet(std::string_view data, std::size_t index) { return static_cast<std::uint8_t>(data[index]); }

}  // namespace

std::string encode(std::uint8_t tag, std::string_view contents) {
  std::string out(1, static_cast<char>(tag));
  append_length(out, contents.size());
  out += contents;
  return out;
}

std::string encode_integer(std::int64_t value, std::uint8_t tag) {
  std::string octets;
  // Shortest two's complement: drop a leading octet while the next one carries the same sign.
  auto bits = static_cast<std::uint64_t>(value);
  for (int shift = 56; shift >= 0; shift -= 8) octets.push_back(static_cast<char>((bits >> shift) & 0xff));
  std::size_t start = 0;
  // Stops with one octet left, so 0 becomes 00 and -1 becomes ff. 128 keeps its zero as 00 80,
  // since 80 alone would read back as -128.
  while (start + 1 < octets.size()) {
    std::uint8_t first = octet(octets, start), next = octet(octets, start + 1);
    if ((first == 0x00 && !(next & 0x80)) || (first == 0xff && (next & 0x80)))
      ++start;
    else
      break;
  }
  return encode(tag, std::string_view(octets).substr(start));
}

std::string encode_octets(std::string_view octets) { return encode(tag::octet_string, octets); }

std::string encode_null() { return encode(tag::null, {}); }

std::string encode_oid(const Oid& oid) {
  std::string contents;
  // at() throws std::out_of_range when there are fewer than two sub-identifiers.
  append_sub_identifier(contents, std::uint64_t{oid.at(0)} * 40 + oid.at(1));
  for (std::size_t index = 2; index < oid.size(); ++index) append_sub_identifier(contents, oid[index]);
  return encode(tag::object_identifier, contents);
}

// Must agree with append_length, as encode_message computes an offset from it: 300 octets of
// contents need 4 octets in front.
std::size_t header_size(std::size_t content_size) {
  std::size_t size = 2;
  if (content_size >= 0x80)
    for (; content_size != 0; content_size >>= 8) ++size;
  return size;
}

bool decode_signed(std::string_view contents, std::int64_t& value) {
  if (contents.empty() || contents.size() > 8) return false;
  if (contents.size() > 1) {
    std::uint8_t first = octet(contents, 0), next = octet(contents, 1);
    if ((first == 0x00 && !(next & 0x80)) || (first == 0xff && (next & 0x80))) return false;
  }
  // Starting from all ones for a negative number extends its sign as octets are shifted in: ff 7f
  // becomes -129.
  std::uint64_t bits = (octet(contents, 0) & 0x80) ? std::numeric_limits<std::uint64_t>::max() : 0;
  for (char c : contents) bits = (bits << 8) | static_cast<std::uint8_t>(c);
  value = static_cast<std::int64_t>(bits);
  return true;
}

bool decode_unsigned(std::string_view contents, std::uint64_t& value) {
  if (contents.empty() || (octet(contents, 0) & 0x80)) return false;
  if (contents.size() > 1 && octet(contents, 0) == 0x00) {
    if (!(octet(contents, 1) & 0x80)) return false;
    // The zero only keeps the number from reading as negative, so it goes before the size check; a
    // full 64-bit value may thus arrive in nine octets.
    contents.remove_prefix(1);
  }
  if (contents.size() > 8) return false;
  value = 0;
  for (char c : contents) value = (value << 8) | static_cast<std::uint8_t>(c);
  return true;
}

bool decode_oid(std::string_view contents, Oid& oid) {
  oid.clear();
  if (contents.empty()) return false;
  std::uint64_t value = 0;
  bool in_sub_identifier = false;
  for (std::size_t index = 0; index < contents.size(); ++index) {
    std::uint8_t c = octet(contents, index);
    // A leading 0x80 pads a sub-identifier, which BER forbids.
    if (!in_sub_identifier && c == 0x80) return false;
    value = (value << 7) | (c & 0x7f);
    // The first sub-identifier may exceed 32 bits by 80, because it holds 2 * 40 + Y and Y alone
    // may fill 32 bits. Checking at each octet also keeps the 64-bit shift from overflowing.
    if (value > std::numeric_limits<std::uint32_t>::max() + (oid.empty() ? 80ULL : 0ULL)) return false;
    in_sub_identifier = c & 0x80;
    if (in_sub_identifier) continue;
    if (oid.empty()) {
      // The first sub-identifier carries the first two arcs as X * 40 + Y.
      std::uint32_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
      oid.push_back(first);
      oid.push_back(static_cast<std::uint32_t>(value - first * 40ULL));
    } else {
      oid.push_back(static_cast<std::uint32_t>(value));
    }
    if (oid.size() > max_oid_length) return false;
    value = 0;
  }
  // Contents that end on an octet with its high bit set break off inside a sub-identifier.
  return !in_sub_identifier;
}

std::string oid_text(const Oid& oid) {
  std::string text;
  for (std::uint32_t sub_identifier : oid) {
    if (!text.empty()) text += '.';
    text += std::to_string(sub_identifier);
  }
  return text;
}

Reader::Reader(std::string_view data, bool& failed, std::size_t offset)
    : data_(data), offset_(offset), failed_(&failed) {}

// Counts a failed input as ended, so a loop that runs until the end also stops after an error.
bool Reader::at_end() const { return *failed_ || position_ == data_.size(); }

Element Reader::element() {
  if (*failed_) return {};
  std::size_t left = data_.size() - position_;
  if (left < 2) {
    fail();
    return {};
  }
  std::uint8_t tag = octet(data_, position_);
  // Tag numbers above 30 take more octets; SNMP has none.
  if ((tag & 0x1f) == 0x1f) {
    fail();
    return {};
  }
  std::uint8_t first = octet(data_, position_ + 1);
  std::size_t header = 2;
  std::size_t length = first;
  if (first == 0x80) {
    // The indefinite form, which SNMP forbids.
    fail();
    return {};
  }
  if (first > 0x80) {
    // The long form; more length octets than needed are allowed (RFC 3417, 8).
    std::size_t count = first & 0x7f;
    // Ensures that the header fits in what is left, so that `left - header` below cannot wrap
    // around.
    if (count > left - 2) {
      fail();
      return {};
    }
    length = 0;
    for (std::size_t index = 0; index < count; ++index) {
      length = (length << 8) | octet(data_, position_ + 2 + index);
      // Checked at each octet and not after the loop, since a long count could otherwise shift the
      // high bits out and leave a small length.
      if (length > left) {
        fail();
        return {};
      }
    }
    header += count;
  }
  if (length > left - header) {
    fail();
    return {};
  }
  // Adding this reader's own offset keeps offsets relative to the whole input at any depth of
  // nesting.
  Element element{tag, data_.substr(position_ + header, length), offset_ + position_ + header};
  position_ += header + length;
  return element;
}

Element Reader::element(std::uint8_t tag) {
  Element next = element();
  if (!*failed_ && next.tag != tag) fail();
  return *failed_ ? Element{} : next;
}

Reader Reader::enter(std::uint8_t tag) { return open(element(tag)); }

Reader Reader::open(const Element& element) { return Reader(element.contents, *failed_, element.offset); }

// Equal bounds demand one exact value. The 0 returned on failure may lie outside the bounds, so
// only the flag tells.
std::int64_t Reader::integer(std::int64_t minimum, std::int64_t maximum, std::uint8_t tag) {
  Element next = element(tag);
  std::int64_t value = 0;
  if (*failed_) return 0;
  if (!decode_signed(next.contents, value) || value < minimum || value > maximum) {
    fail();
    return 0;
  }
  return value;
}

std::string_view Reader::octets() { return element(tag::octet_string).contents; }

Oid Reader::oid() {
  Element next = element(tag::object_identifier);
  Oid oid;
  if (!*failed_ && !decode_oid(next.contents, oid)) fail();
  return *failed_ ? Oid{} : oid;
}

void Reader::null() {
  Element next = element(tag::null);
  if (!next.contents.empty()) fail();
}

void Reader::finish() {
  if (!at_end()) fail();
}

void Reader::fail() { *failed_ = true; }

bool Reader::ok() const { return !*failed_; }

}  // namespace snmp::ber
