#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON text in and out for configuration records: objects whose members keep
// their text order (nlohmann::ordered_json).
namespace json_text {

// The object that `text` holds, its members in text order; a key that stands
// twice keeps the place of its first occurrence and the value of its last.
// Nothing when `text` is not exactly one well-formed JSON object: malformed, cut
// short, followed by more text, begun with a byte-order mark, not UTF-8, or a
// value of another kind. Numbers with a fraction or an exponent, and integers
// beyond 64 bits, keep their own text, so that to_one_line writes them back as
// they were.
std::optional<nlohmann::ordered_json> parse_object(std::string_view text);

// `value` as one line of ASCII: members and elements separated by ", ", keys
// followed by ": ", text escaped as JSON with lower-case "\uXXXX" for every
// character outside printable ASCII. Text that is not UTF-8 throws
// nlohmann::ordered_json::type_error.
std::string to_one_line(const nlohmann::ordered_json& value);

// Whether to_one_line can write `value`: false when a text in it is not UTF-8.
bool can_write(const nlohmann::ordered_json& value);

}  // namespace json_text
