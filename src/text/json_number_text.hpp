#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// How the reader keeps a number that a double could not carry unchanged (a
// fraction, an exponent, an integer beyond 64 bits), so that the writer gives
// it back as it was: its text, in a binary value of number_text_subtype. JSON
// text never yields binary values, so the two cannot be confused. Shared by
// json_text_reader.cpp and json_text_writer.cpp alone.
namespace json_text {

// The subtype of the binary values that hold a number's text.
inline constexpr std::uint64_t number_text_subtype = 0x4e;

// The value that keeps `text`, a number's text as the reader found it.
inline nlohmann::ordered_json number_text(std::string_view text) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), number_text_subtype);
}

// Appends the text that the binary value `value` keeps.
inline void append_number_text(const nlohmann::ordered_json& value, std::string& out) {
  out.append(value.get_binary().begin(), value.get_binary().end());
}

}  // namespace json_text
