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
      // Numbers beyond what a double holds keep their text too.
      {R"({"a": 1E400, "b": -1e999, "c": 1e-400, "d": 0.5E+0400})",
       R"({"a": 1E400, "b": -1e999, "c": 1e-400, "d": 0.5E+0400})"},
      {R"({"n": )" + std::string(400, '9') + R"(, "m": -)" + std::string(400, '1') + "}",
       R"({"n": )" + std::string(400, '9') + R"(, "m": -)" + std::string(400, '1') + "}"},
      // Escapes are read; the writer writes its own form.
      {R"({"s": "\u00E1\/\ud83d\ude00"})", R"({"s": "\u00e1/\ud83d\ude00"})"},
      // A surrogate escape that is not half of a pair is written back as its escape, in a key or a value.
      {R"({"a": "\ud800"})", R"({"a": "\ud800"})"},
      {R"({"a": "\udc00x"})", R"({"a": "\udc00x"})"},
      {R"({"\uDBFF": 1, "\ud800": "\uDFFF\uD800", "x\udc00": ["\ud800\u0041", "\ud800\ud800\udc00"]})",
       R"({"\udbff": 1, "\ud800": "\udfff\ud800", "x\udc00": ["\ud800A", "\ud800\ud800\udc00"]})"},
      // The same lone surrogate twice as a key: one member.
      {R"({"\ud800": 1, "\uD800": 2})", R"({"\ud800": 2})"},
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
      R"({"a": 1.})",                    // numbers cut short or of another form
      R"({"a": .5})",
      R"({"a": 1e})",
      R"({"a": -})",
      R"({"a": +1})",
      R"({"a": 0x10})",
      R"({"a": Infinity})",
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
      "{\"a\": \"\xED\xB0\x80\"}",       // an encoded low surrogate
      "{\"a\": \"\xF4\x90\x80\x80\"}",   // beyond U+10FFFF
      R"({"a": "\ud80"})",               // escapes cut short or unknown
      R"({"a": "\ud800\u"})",
      R"({"a": "\ud800\udc0g"})",
      R"({"a": "\x41"})",
      R"({"a": "\u00e9)",
      "{\"a\": \"line\nbreak\"}",        // a raw control character
      "{\"a\": \"tab\tinside\"}",
      R"({"a" 1})",                      // no colon
      R"({"a": 1 "b": 2})",              // no comma
      R"({1: 2})",                       // a key that is not text
      R"({"a": [1}, "b": 2])",           // closed by the wrong bracket
      R"({"a": tru})",
      R"({"a": nul})",
      "{\"a\":\v1}",                     // whitespace that JSON does not have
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
  const Json cases[] = {Json{{"usuario_snmp", "usu\xe1rio"}}, Json{{"\xC3", 1}}, Json::array({"\xED\xA0"}),
                        Json("\xF4\x90\x80\x80")};
  for (const Json& value : cases) EXPECT_THROW(json_text::to_one_line(value), json_text::NotText);
}

// What the reader makes of a lone surrogate's escape, its code point's three
// bytes, the writer writes back as the escape; the answers' check refuses them.
TEST(JsonText, SurrogatesReadFromEscapesAreWrittenBackButNotTakenAsAnswers) {
  EXPECT_EQ(json_text::to_one_line(Json{{"\xED\xA0\x80", "a\xED\xBF\xBF"}}), R"({"\ud800": "a\udfff"})");
  const auto parsed = json_text::parse_object(R"({"\ud800": "\udc00"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->begin().key(), "\xED\xA0\x80");
  EXPECT_EQ(parsed->begin().value(), "\xED\xB0\x80");
  EXPECT_FALSE(json_text::is_utf8_text(*parsed));
}

TEST(JsonText, IsUtf8TextAsTheAnswersMustBe) {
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
      {"\xED\x9F\xBF", true},          // the last character before them
      {"\xF4\x8F\xBF\xBF", true},      // the last character of all
      {"\xF4\x90\x80\x80", false},     // beyond it
      {"\xE0\x80\xAF", false},         // an overlong form of three bytes
      {Json::array({"a", "\xff"}), false},  // inside
      {Json{{"\xff", 1}}, false},        // a key
  };
  for (const auto& [value, writable] : cases) {
    SCOPED_TRACE(value.is_string() ? value.get<std::string>() : value.type_name());
    EXPECT_EQ(json_text::is_utf8_text(value), writable);
  }
}

// An earlier client file, as the installation reads it, sets its two members
// and writes it back: every member kept, in the one-line form.
TEST(JsonText, AnEarlierFileKeepsItsAccessKeyAndEveryMember) {
  const std::string digits(400, '7');
  const struct {
    const char* name;
    std::string earlier, written;
  } cases[] = {
      {"numbers beyond a double", R"({"chave_acesso": "K-1", "a": 1E400, "b": -1e999, "c": )" + digits + "}",
       R"({"chave_acesso": "K-1", "a": 1E400, "b": -1e999, "c": )" + digits +
           R"(, "ip_concentrator": "10.0.0.1", "porta_concentrator": 5000})"},
      {"lone surrogates", "{\"\\ud800\": \"\\udc00x\",\n \"chave_acesso\": \"K-2\", \"ip_concentrator\": \"\\uD83D\"}",
       R"({"\ud800": "\udc00x", "chave_acesso": "K-2", "ip_concentrator": "10.0.0.1", "porta_concentrator": 5000})"},
      {"both, nested", R"({"porta_concentrator": 1, "x": [{"\udfff": [1e400]}], "chave_acesso": "K-3"})",
       R"({"porta_concentrator": 5000, "x": [{"\udfff": [1e400]}], "chave_acesso": "K-3", )"
       R"("ip_concentrator": "10.0.0.1"})"},
  };
  for (const auto& [name, earlier, written] : cases) {
    SCOPED_TRACE(name);
    auto record = json_text::parse_object(earlier);
    ASSERT_TRUE(record);
    json_text::set_members(*record, Json{{"ip_concentrator", "10.0.0.1"}, {"porta_concentrator", 5000}});
    EXPECT_EQ(json_text::to_one_line(*record), written);
  }
}

// Nesting as deep as the text goes is read, set members beside, written back
// and let go without recursion, which would overflow the stack long before.
TEST(JsonText, DeepNestingIsReadAndWrittenWhole) {
  constexpr std::size_t depth = 100000;
  std::string arrays, objects;
  for (std::size_t level = 0; level < depth; ++level) arrays += "[", objects += R"({"a": )";
  arrays += "1";
  objects += "{}";
  arrays.append(depth, ']');
  objects.append(depth, '}');
  for (const std::string& deep : {arrays, objects}) {
    // Members after the deep one, and members set, make the object grow.
    const std::string text = R"({"chave_acesso": "K", "deep": )" + deep + R"(, "b": 2, "c": 3})";
    auto record = json_text::parse_object(text);
    ASSERT_TRUE(record);
    EXPECT_EQ(json_text::to_one_line(*record), text);
    json_text::set_members(*record, Json{{"d", 4}, {"b", 5}, {"e", 6}});
    EXPECT_EQ(json_text::to_one_line(*record),
              R"({"chave_acesso": "K", "deep": )" + deep + R"(, "b": 5, "c": 3, "d": 4, "e": 6})");
    // Cut short, it is absent; the part that was read goes with no recursion either.
    EXPECT_EQ(round_trip(text.substr(0, text.size() - 2)), "absent");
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
