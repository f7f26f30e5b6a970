#include "text/json_text.hpp"

#include <vector>

#include "text/json_number_text.hpp"
#include "text/utf8.hpp"

namespace json_text {
namespace {

using Json = nlohmann::ordered_json;

// Appends `text` as a JSON string, every character outside printable ASCII
// escaped; throws NotText where it is not UTF-8 (surrogates aside).
void write_string(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto unit = [&out](char32_t value) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
  };
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decode(text, at, utf8::Surrogates::taken);
    if (!decoded) throw NotText("a text is not UTF-8");
    at += decoded->length;
    const char32_t code_point = decoded->code_point;
    switch (code_point) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (code_point >= 0x20 && code_point < 0x7F) {
      out += static_cast<char>(code_point);
    } else if (code_point < 0x10000) {
      unit(code_point);
    } else {
      unit(0xD800 + ((code_point - 0x10000) >> 10));
      unit(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    }
  }
  out += '"';
}

// Appends a value that is neither an object nor an array.
void write_scalar(const Json& value, std::string& out) {
  if (value.is_string()) {
    write_string(value.get_ref<const Json::string_t&>(), out);
  } else if (value.is_binary()) {
    // Only parse_object makes binary values: numbers kept as their text.
    append_number_text(value, out);
  } else {
    out += value.dump();
  }
}

}  // namespace

std::string to_one_line(const nlohmann::ordered_json& value) {
  // The objects and arrays being written, innermost last: the next member or
  // element of each, and whether one was written already.
  struct Open {
    Json::const_iterator next;
    Json::const_iterator end;
    bool object;
    bool started;
  };
  std::vector<Open> open;
  std::string out;
  const Json* current = &value;
  while (current) {
    if (current->is_object() || current->is_array()) {
      out += current->is_object() ? '{' : '[';
      open.push_back({current->cbegin(), current->cend(), current->is_object(), false});
    } else {
      write_scalar(*current, out);
    }
    current = nullptr;
    while (!open.empty() && !current) {
      Open& innermost = open.back();
      if (innermost.next == innermost.end) {
        out += innermost.object ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (innermost.started) out += ", ";
      innermost.started = true;
      if (innermost.object) {
        write_string(innermost.next.key(), out);
        out += ": ";
      }
      current = &*innermost.next;
      ++innermost.next;
    }
  }
  return out;
}

bool is_utf8_text(const nlohmann::ordered_json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json& next = *pending.back();
    pending.pop_back();
    if (next.is_string() && !utf8::is_valid(next.get_ref<const Json::string_t&>())) return false;
    if (next.is_object()) {
      for (auto member = next.begin(); member != next.end(); ++member) {
        if (!utf8::is_valid(member.key())) return false;
        pending.push_back(&member.value());
      }
    } else if (next.is_array()) {
      for (const Json& element : next) pending.push_back(&element);
    }
  }
  return true;
}

}  // namespace json_text
