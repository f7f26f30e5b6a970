#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON text (RFC 8259) in and out for configuration records: objects whose
// members keep their text order (nlohmann::ordered_json). Neither the reader
// nor the writer recurses, so nesting as deep as memory holds is read and
// written back whole; nlohmann's destructor (3.11, the version that the build
// requires) lets such a value go without recursion too; its copy recurses, so
// a record's values are moved here, never copied.
namespace json_text {

// Thrown by to_one_line for a text that it cannot write: one that is not UTF-8.
class NotText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The object that `text` holds, its members in text order; a key that stands
// twice keeps the place of its first occurrence and the value of its last.
// Nothing when `text` is not exactly one well-formed JSON object: malformed, cut
// short, followed by more text, begun with a byte-order mark, not UTF-8, or a
// value of another kind. Numbers with a fraction or an exponent, and integers
// beyond 64 bits, keep their own text (whatever their size), so that
// to_one_line writes them back as they were. An escaped surrogate that is not
// half of a pair ("\ud800") stands in its text, key or value, as the three
// bytes that UTF-8's pattern would give its code point (ED A0..BF 80..BF),
// which no UTF-8 text holds, so that to_one_line writes it back as its escape.
std::optional<nlohmann::ordered_json> parse_object(std::string_view text);

// Sets each member of `members` in the object `record`, in their order: a key
// that `record` has keeps its place, a new one goes at the end. Unlike
// nlohmann's operator[], it never copies the record's own values, whose copy
// would recurse through their nesting.
void set_members(nlohmann::ordered_json& record, const nlohmann::ordered_json& members);

// `value` as one line of ASCII: members and elements separated by ", ", keys
// followed by ": ", text escaped as JSON with lower-case "\uXXXX" for every
// character outside printable ASCII, a surrogate pair for those beyond U+FFFF,
// and no line break at the end. A text, key or value, must be UTF-8 but for
// the three-byte forms of surrogates that parse_object makes of their escapes,
// which come out as those escapes; any other throws NotText.
std::string to_one_line(const nlohmann::ordered_json& value);

// Whether every text in `value`, keys included, is UTF-8 (RFC 3629): what the
// run may set in a record. Stricter than to_one_line, which also takes the
// surrogates that parse_object read from their escapes.
bool is_utf8_text(const nlohmann::ordered_json& value);

}  // namespace json_text
