#include "text/json_text.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Config.hpp"

namespace {

using Json = nlohmann::ordered_json;

// What parse_object makes of `text`, written back on one line; "absent" when
// it gives nothing.
std::string round_trip(const std::string& text) {
  auto parsed = json_text::parse_object(text);
  return parsed ? json_text::to_one_line(*parsed) : "absent";
}

TEST(JsonText, ReadsObjectsAndWritesThemBackOnOneLine) {
  const struct {
    std::string text, written;
  } cases[] = {
      {R"({"a": 1})", R"({"a": 1})"},
      {"{\n    \"b\" : \"x\",\n\t\"a\":[1,2 , {}],\r\n  \"c\": {\"d\": null}\n}\n", R"({"b": "x", "a": [1, 2, {}], "c": {"d": null}})"},
      {R"({})", R"({})"},
      {R"({"empty": [], "nested": [[], [true, false]]})", R"({"empty": [], "nested": [[], [true, false]]})"},
      // A key twice: the first place, the last value.
      {R"({"a": 1, "b": 2, "a": {"x": 3}})", R"({"a": {"x": 3}, "b": 2})"},
      {R"({"o": {"k": 1, "k": 2}})", R"({"o": {"k": 2}})"},
      // Numbers come back as they were written.
      {R"({"f": 1.50, "e": 1E5, "z": -0.0, "tiny": 5e-324, "x": 0.1000000000000000000001})",
       R"({"f": 1.50, "e": 1E5, "z": -0.0, "tiny": 5e-324, "x": 0.1000000000000000000001})"},
      {R"({"big": 123456789012345678901234567890, "over": 18446744073709551616})",
       R"({"big": 123456789012345678901234567890, "over": 18446744073709551616})"},
      {R"({"min": -9223372036854775808, "max": 18446744073709551615, "zero": -0})",
       R"({"min": -9223372036854775808, "max": 18446744073709551615, "zero": 0})"},
      // Escapes are read; the writer writes its own form.
      {R"({"s": "\u00E1\/\ud83d\ude00"})", R"({"s": "\u00e1/\ud83d\ude00"})"},
      {"{\"s\": \"usu\xc3\xa1rio\"}", R"({"s": "usu\u00e1rio"})"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(round_trip(text), written) << text;
}

TEST(JsonText, TextThatIsNotOneWellFormedObjectIsAbsent) {
  const std::string cases[] = {
      "",
      "   \n",
      R"({"a": 1)",                      // cut short
      R"({"a": 1} x)",                   // text after the object
      R"({"a": 1}{})",
      R"({"a": 1,})",                    // a trailing comma
      R"({"a": [1, 2,]})",
      "\xEF\xBB\xBF{\"a\": 1}",          // a byte-order mark
      R"({/* comment */ "a": 1})",
      R"({'a': 1})",
      R"({"a": 01})",
      R"({"a": 1e400})",                 // beyond what a double can hold
      std::string("{\"a\": 1}\0", 9),
      R"([{"a": 1}])",                   // well-formed but not an object
      R"("text")",
      "3",
      "true",
      "null",
      "{\"a\": \"\xC3\x28\"}",           // not UTF-8: a cut sequence
      "{\"a\": \"\xC0\xAF\"}",           // an overlong form
      "{\"a\": \"\xED\xA0\x80\"}",       // an encoded surrogate
      "{\"a\": \"\xE1\"}",               // Latin-1
      R"({"a": "\ud800"})",              // a lone surrogate escape
      "{\"a\": \"line\nbreak\"}",        // a raw control character
  };
  for (const auto& text : cases) EXPECT_EQ(round_trip(text), "absent") << text;
}

TEST(JsonText, EscapesEverythingOutsidePrintableAscii) {
  const struct {
    std::string value, written;
  } cases[] = {
      {"usuário", R"("usu\u00e1rio")"},
      {"€", R"("\u20ac")"},
      {"😀", R"("\ud83d\ude00")"},
      {"\x7f", R"("\u007f")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\"\\", R"("\"\\")"},
      {"a/b ~", R"("a/b ~")"},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(json_text::to_one_line(Json(value)), written) << value;
  // Keys too.
  EXPECT_EQ(json_text::to_one_line(Json{{"ç", -5}}), R"({"\u00e7": -5})");
}

TEST(JsonText, TextThatIsNotUtf8CannotBeWritten) {
  EXPECT_THROW(json_text::to_one_line(Json{{"usuario_snmp", "usu\xe1rio"}}), Json::type_error);
}

TEST(JsonText, CanWriteWhatTheWriterTakes) {
  const struct {
    Json value;
    bool writable;
  } cases[] = {
      {"monitor", true},
      {"usuário ✅ \xF0\x9F\x98\x80", true},
      {5000, true},
      {nullptr, true},
      {"usu\xe1rio", false},            // Latin-1
      {"\xC3", false},                  // cut short
      {"\xC0\xAF", false},             // an overlong form
      {"\xED\xA0\x80", false},         // a surrogate
      {Json::array({"a", "\xff"}), false},  // inside
      {Json{{"\xff", 1}}, false},        // a key
  };
  for (const auto& [value, writable] : cases) {
    SCOPED_TRACE(value.is_string() ? value.get<std::string>() : value.type_name());
    EXPECT_EQ(json_text::can_write(value), writable);
  }
}

TEST(JsonText, TheDefaultRecordsInTheOneLineForm) {
  EXPECT_EQ(json_text::to_one_line(json_structure_concentrator),
            R"({"chave_acesso": "", "ip_computador": "", "porta_concentrator": 0, "ip_lumak": "", )"
            R"("comunidade_snmp_agente": "tolmerk", "comunidade_snmp_trap": "dranof", "porta_snmp_agente": 161, )"
            R"("porta_snmp_trap": 162, "usuario_snmp": "", "senha_snmp": "", "mac_address": "", "numero_serie": ""})");
  EXPECT_EQ(json_text::to_one_line(json_structure_client),
            R"({"chave_acesso": "", "ip_concentrator": "", "porta_concentrator": 0})");
}

}  // namespace
