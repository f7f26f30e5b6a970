// Feeds arbitrary octets, as a damaged or hand-edited configuration file, to
// the JSON text reader, and writes back what it reads: what the header of
// src/text/json_text.hpp promises must hold for every input. Built with
// libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer by tests/fuzz/run.
//
// The reader and the writer do not recurse, and neither does anything here on
// a record of any depth: the comparison walks with a stack of its own, and
// set_members, whose copy of the members it is given recurses, is only given
// shallow ones.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/json_text.hpp"

namespace {

using Json = nlohmann::ordered_json;

// The deepest record that set_members is given, whose copy recurses.
constexpr std::size_t deepest_copied = 64;

// A promise of the header that the input breaks: a finding.
[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "json_text_fuzzer: %s\n", promise);
  std::abort();
}

// Whether `left` and `right` are the same record: the same kinds, members in
// the same order with the same keys, the same elements and scalars, as
// nlohmann's operator== sees them (an integer equals an unsigned one of its
// value), without its recursion.
bool same_record(const Json& left, const Json& right) {
  std::vector<std::pair<const Json*, const Json*>> pending{{&left, &right}};
  while (!pending.empty()) {
    const auto [one, other] = pending.back();
    pending.pop_back();
    if (one->is_object() != other->is_object() || one->is_array() != other->is_array()) return false;
    if (one->is_object()) {
      if (one->size() != other->size()) return false;
      for (auto a = one->begin(), b = other->begin(); a != one->end(); ++a, ++b) {
        if (a.key() != b.key()) return false;
        pending.emplace_back(&a.value(), &b.value());
      }
    } else if (one->is_array()) {
      if (one->size() != other->size()) return false;
      for (std::size_t index = 0; index < one->size(); ++index) pending.emplace_back(&(*one)[index], &(*other)[index]);
    } else if (!(*one == *other)) {
      return false;
    }
  }
  return true;
}

// How deep `value` nests: 1 for a scalar.
std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [next, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (next->is_structured())
      for (const Json& inner : *next) pending.emplace_back(&inner, depth + 1);
  }
  return deepest;
}

// What to_one_line promises of its text: one line of printable ASCII.
void check_one_line(const std::string& line) {
  for (const char character : line)
    if (character < 0x20 || character > 0x7e) broken("to_one_line wrote more than printable ASCII");
}

std::string one_line(const Json& value, const char* not_text) {
  try {
    std::string line = json_text::to_one_line(value);
    check_one_line(line);
    return line;
  } catch (const json_text::NotText&) {
    broken(not_text);
  }
}

// Whether `text` holds what could be the escape of a surrogate ("\uD800" to
// "\uDFFF", or an escaped backslash before "uD").
bool might_escape_surrogate(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1))
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  return false;
}

// A record that was read: written as one line, that line reads again as the
// same record and writes again as the same line.
void round_trip(const Json& record) {
  if (!record.is_object()) broken("parse_object gave what is not an object");
  const std::string line = one_line(record, "to_one_line refused a text that parse_object read");
  std::optional<Json> again = json_text::parse_object(line);
  if (!again) broken("what to_one_line wrote does not read again");
  if (!same_record(*again, record)) broken("what to_one_line wrote reads again as another record");
  if (one_line(*again, "to_one_line refused a text that it wrote") != line)
    broken("what to_one_line wrote reads again and writes as another line");

  // set_members of a record's own members keeps the record; into an empty
  // object it gives the record (its keys stand once each).
  if (depth_of(record) <= deepest_copied) {
    json_text::set_members(*again, record);
    if (!same_record(*again, record)) broken("set_members of the record's own members changed it");
    Json empty = Json::object();
    json_text::set_members(empty, record);
    if (!same_record(empty, record)) broken("set_members into an empty object is not the record");
  }
}

// The input as a key and as a text of a record that the run could set: it
// writes as one line unless it is no UTF-8 (is_utf8_text is the stricter
// judge), and what it writes reads again; UTF-8 reads again unchanged.
void write_text(std::string_view input) {
  Json record = Json::object();
  json_text::set_members(record, Json::object({{std::string(input), std::string(input)}}));
  const bool utf8 = json_text::is_utf8_text(record);
  std::string line;
  try {
    line = json_text::to_one_line(record);
  } catch (const json_text::NotText&) {
    if (utf8) broken("to_one_line refused UTF-8");
    return;
  }
  check_one_line(line);
  std::optional<Json> again = json_text::parse_object(line);
  if (!again) broken("what to_one_line wrote of a text does not read again");
  if (utf8 && !same_record(*again, record)) broken("a UTF-8 text reads again as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<Json> record = json_text::parse_object(text)) {
    if (text.starts_with("\xEF\xBB\xBF")) broken("parse_object read a text begun with a byte-order mark");
    if (!json_text::is_utf8_text(Json(std::string(text)))) broken("parse_object read a text that is not UTF-8");
    // Only a surrogate's escape makes a text that is no UTF-8.
    if (!might_escape_surrogate(text) && !json_text::is_utf8_text(*record))
      broken("parse_object made no UTF-8 of UTF-8 without a surrogate's escape");
    round_trip(*record);
  }
  // The texts that the record of a run holds come from elsewhere too.
  if (size <= 4096) write_text(text);
  return 0;
}
