#include "text/json_text.hpp"

#include <cstdint>
#include <vector>

namespace json_text {
namespace {

using Json = nlohmann::ordered_json;

// A number that a double could not carry unchanged (a fraction, an exponent, an
// integer beyond 64 bits) is kept as its text in a binary value of this subtype;
// JSON text never yields binary values, so the two cannot be confused.
constexpr std::uint64_t number_text_subtype = 0x4e;

// Builds the parsed value from nlohmann's SAX events, which hand over each
// fraction's own text.
class Builder {
 public:
  Json result;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t, const Json::string_t& text) {
    return add(Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), number_text_subtype));
  }
  bool string(Json::string_t& value) { return add(value); }
  bool binary(Json::binary_t& value) { return add(Json::binary(value)); }
  bool key(Json::string_t& name) {
    key_ = name;
    return true;
  }
  bool start_object(std::size_t) {
    open_.push_back(&place(Json::object()));
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(&place(Json::array()));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  // Puts `value` where the text has it: the whole result, the member of the last
  // key (in the key's first place), or the next element.
  Json& place(Json value) {
    if (open_.empty()) return result = std::move(value);
    Json& container = *open_.back();
    if (container.is_object()) return container[key_] = std::move(value);
    container.push_back(std::move(value));
    return container.back();
  }

  std::vector<Json*> open_;
  std::string key_;
};

void write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      const char* separator = "";
      for (auto member = value.begin(); member != value.end(); ++member) {
        out.append(separator).append(Json(member.key()).dump(-1, ' ', true)).append(": ");
        write(member.value(), out);
        separator = ", ";
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      const char* separator = "";
      for (const auto& element : value) {
        out.append(separator);
        write(element, out);
        separator = ", ";
      }
      out += ']';
      return;
    }
    case Json::value_t::binary:
      // Only parse_object makes binary values: numbers kept as their text.
      out.append(value.get_binary().begin(), value.get_binary().end());
      return;
    default:
      out += value.dump(-1, ' ', true);
      return;
  }
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_object(std::string_view text) {
  // nlohmann skips a leading byte-order mark and stops at a NUL byte as if the
  // text ended there; JSON text has room for neither.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  Builder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false))
    return std::nullopt;
  if (!builder.result.is_object()) return std::nullopt;
  return std::move(builder.result);
}

std::string to_one_line(const nlohmann::ordered_json& value) {
  std::string out;
  write(value, out);
  return out;
}

bool can_write(const nlohmann::ordered_json& value) {
  // The writer's own rule, so that the two never disagree.
  try {
    to_one_line(value);
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

}  // namespace json_text
