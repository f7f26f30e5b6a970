#include "text/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/json_number_text.hpp"
#include "text/utf8.hpp"

namespace json_text {
namespace {

using Json = nlohmann::ordered_json;

// Reads one JSON text from the start of its input, a token at a time; each
// read gives nothing when the text there is not what the grammar allows.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips JSON's four whitespace characters.
  void skip_whitespace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // Whether the whole text was read.
  bool at_end() const { return at_ == text_.size(); }

  // Reads `wanted` when it comes next.
  bool take(char wanted) {
    if (at_ == text_.size() || text_[at_] != wanted) return false;
    ++at_;
    return true;
  }

  // Whether `wanted` comes next, without reading it.
  bool next_is(char wanted) const { return at_ < text_.size() && text_[at_] == wanted; }

  // A string, its quotes and escapes read; a surrogate escape that is not half
  // of a pair gives the three bytes of its code point.
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string value;
    for (;;) {
      if (at_ == text_.size()) return std::nullopt;
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        ++at_;
        return value;
      }
      if (byte < 0x20) return std::nullopt;
      if (byte == '\\') {
        if (!escape(value)) return std::nullopt;
        continue;
      }
      const auto decoded = utf8::decode(text_, at_, utf8::Surrogates::refused);
      if (!decoded) return std::nullopt;
      value.append(text_.substr(at_, decoded->length));
      at_ += decoded->length;
    }
  }

  // A member's key and the colon after it, with the whitespace around them.
  bool member_key(std::string& key) {
    auto name = string();
    if (!name) return false;
    key = std::move(*name);
    skip_whitespace();
    if (!take(':')) return false;
    skip_whitespace();
    return true;
  }

  // A value other than an object or an array: a string, a number or a literal.
  std::optional<Json> scalar() {
    if (next_is('"')) {
      auto text = string();
      if (!text) return std::nullopt;
      return Json(std::move(*text));
    }
    if (word("true")) return Json(true);
    if (word("false")) return Json(false);
    if (word("null")) return Json(nullptr);
    return number();
  }

 private:
  // Reads `literal` when it comes next.
  bool word(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }

  // Reads the digits that come next; how many.
  std::size_t digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ - start;
  }

  // A number. One that fits 64 bits with neither fraction nor exponent is a
  // number value; any other keeps its text, whatever its size.
  std::optional<Json> number() {
    const std::size_t start = at_;
    const bool negative = take('-');
    if (take('0')) {
      // No digit may follow a leading zero; the next token's read refuses it.
    } else if (digits() == 0) {
      return std::nullopt;
    }
    bool whole = true;
    if (take('.')) {
      if (digits() == 0) return std::nullopt;
      whole = false;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (digits() == 0) return std::nullopt;
      whole = false;
    }
    const std::string_view text = text_.substr(start, at_ - start);
    if (whole) {
      const char* const end = text.data() + text.size();
      if (negative) {
        std::int64_t value = 0;
        if (std::from_chars(text.data(), end, value).ec == std::errc{}) return Json(value);
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(text.data(), end, value).ec == std::errc{}) return Json(value);
      }
    }
    return number_text(text);
  }

  // Four hex digits of a \u escape.
  std::optional<char32_t> hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int index = 0; index < 4; ++index) {
      const char digit = text_[at_++];
      value <<= 4;
      if (digit >= '0' && digit <= '9') value |= static_cast<char32_t>(digit - '0');
      else if (digit >= 'a' && digit <= 'f') value |= static_cast<char32_t>(digit - 'a' + 10);
      else if (digit >= 'A' && digit <= 'F') value |= static_cast<char32_t>(digit - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  // One escape, its backslash next: appends what it stands for.
  bool escape(std::string& value) {
    ++at_;
    if (at_ == text_.size()) return false;
    switch (text_[at_++]) {
      case '"': value += '"'; return true;
      case '\\': value += '\\'; return true;
      case '/': value += '/'; return true;
      case 'b': value += '\b'; return true;
      case 'f': value += '\f'; return true;
      case 'n': value += '\n'; return true;
      case 'r': value += '\r'; return true;
      case 't': value += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    const auto unit = hex4();
    if (!unit) return false;
    char32_t code_point = *unit;
    // A high surrogate joins the low one that follows it; either alone stays itself.
    if (code_point >= 0xD800 && code_point <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
      const std::size_t back = at_;
      at_ += 2;
      const auto low = hex4();
      if (!low) return false;
      if (*low >= 0xDC00 && *low <= 0xDFFF) code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
      else at_ = back;
    }
    utf8::encode(code_point, value);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// An object's members as read, each key with its value, until it closes.
using Members = std::vector<std::pair<std::string, Json>>;

// An object or an array that the reader is inside.
struct OpenValue {
  Json* value;
  Members members;
};

// Gives `object` the members read for it: in the place of each key's first
// occurrence, the value of its last. Its room is reserved before the first
// goes in: nlohmann's ordered_map copies its members whenever it grows (its
// keys are const, so they cannot be moved), and a value's copy recurses
// through its nesting.
void fill_object(Json& object, Members& members) {
  std::unordered_map<std::string_view, std::size_t> place_of_key;
  // For each place, the member whose value it takes.
  std::vector<std::size_t> taken;
  for (std::size_t index = 0; index < members.size(); ++index) {
    const auto [found, added] = place_of_key.try_emplace(members[index].first, taken.size());
    if (added) taken.push_back(index);
    else taken[found->second] = index;
  }
  Json::object_t& filled = object.get_ref<Json::object_t&>();
  filled.reserve(taken.size());
  for (const std::size_t index : taken)
    filled.emplace_back(std::move(members[index].first), std::move(members[index].second));
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_object(std::string_view text) {
  Reader reader(text);
  Json result;
  // The objects and arrays around the reader, innermost last. Each pointer
  // stays good: only the innermost one grows.
  std::vector<OpenValue> open;
  // The key of the member that comes next in the innermost object.
  std::string key;
  // Puts `value` where the text has it: the whole result, the next member of
  // an object or the next element of an array.
  const auto place = [&](Json value) -> Json& {
    if (open.empty()) return result = std::move(value);
    OpenValue& innermost = open.back();
    if (!innermost.value->is_object()) {
      innermost.value->push_back(std::move(value));
      return innermost.value->back();
    }
    innermost.members.emplace_back(std::move(key), std::move(value));
    return innermost.members.back().second;
  };
  const auto close = [&open] {
    if (open.back().value->is_object()) fill_object(*open.back().value, open.back().members);
    open.pop_back();
  };
  reader.skip_whitespace();
  // Only an object is taken: any other value is refused before it is read.
  if (!reader.next_is('{')) return std::nullopt;
  for (;;) {
    // A value comes next.
    if (reader.take('{')) {
      open.push_back({&place(Json::object()), {}});
      reader.skip_whitespace();
      if (!reader.take('}')) {
        if (!reader.member_key(key)) return std::nullopt;
        continue;
      }
      close();
    } else if (reader.take('[')) {
      open.push_back({&place(Json::array()), {}});
      reader.skip_whitespace();
      if (!reader.take(']')) continue;
      close();
    } else {
      auto scalar = reader.scalar();
      if (!scalar) return std::nullopt;
      place(std::move(*scalar));
    }
    // A value was read: the next member or element comes, or the innermost ends.
    for (;;) {
      reader.skip_whitespace();
      if (open.empty()) {
        if (!reader.at_end()) return std::nullopt;
        return result;
      }
      const bool object = open.back().value->is_object();
      if (reader.take(',')) {
        reader.skip_whitespace();
        if (object && !reader.member_key(key)) return std::nullopt;
        break;
      }
      if (!reader.take(object ? '}' : ']')) return std::nullopt;
      close();
    }
  }
}

void set_members(nlohmann::ordered_json& record, const nlohmann::ordered_json& members) {
  // A new object with room for all, the record's values moved into it: the
  // record's own could only grow by copying them.
  Json::object_t& members_now = record.get_ref<Json::object_t&>();
  Json::object_t merged;
  merged.reserve(members_now.size() + members.size());
  for (auto& [name, value] : members_now) merged.emplace_back(name, std::move(value));
  for (auto member = members.begin(); member != members.end(); ++member) {
    if (auto found = merged.find(member.key()); found != merged.end()) found->second = member.value();
    else merged.emplace_back(member.key(), member.value());
  }
  members_now.swap(merged);
}

}  // namespace json_text
