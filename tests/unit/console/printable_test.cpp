#include "platform/console/printable.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

// U+FFFD, which stands in for each control character.
const std::string replaced = "\xEF\xBF\xBD";

TEST(Printable, NeutralisesControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string name, text, shown;
  } cases[] = {
      {"empty", "", ""},
      {"plain ASCII", "Erro: servidor fora do ar (503)", "Erro: servidor fora do ar (503)"},
      {"accents and emoji", "Não há concentrador ✅ 🔋", "Não há concentrador ✅ 🔋"},
      {"a line break and a tab stay", "a\tb\nc", "a\tb\nc"},
      {"a CR before a line break is dropped", "a\r\nb\r\n", "a\nb\n"},
      {"a CR alone", "a\rb", "a" + replaced + "b"},
      {"a CR at the end", "a\r", "a" + replaced},
      {"two CRs before a line break: the first alone", "a\r\r\n", "a" + replaced + "\n"},
      {"NUL", std::string("a\0b", 3), "a" + replaced + "b"},
      {"bell, backspace, form feed", "\a\b\f", replaced + replaced + replaced},
      {"an escape sequence loses its ESC", "\x1b[31mred", replaced + "[31mred"},
      {"the last C0 character", "\x1f", replaced},
      {"DEL", "a\x7f", "a" + replaced},
      {"C1: U+0080", "\xC2\x80", replaced},
      {"C1: NEL", "a\xC2\x85z", "a" + replaced + "z"},
      {"C1: CSI", "\xC2\x9B" "31m", replaced + "31m"},
      {"C1: U+009F, the last", "\xC2\x9F", replaced},
      {"U+00A0 after the C1 range stays", "\xC2\xA0", "\xC2\xA0"},
      {"U+00BA stays", "N\xC2\xBA 42", "N\xC2\xBA 42"},
      {"a lead byte at the end stays", "a\xC2", "a\xC2"},
      {"a lone continuation byte stays", "a\x9B" "b", "a\x9B" "b"},
      {"bytes that are never UTF-8 stay", "\xFF\xFE", "\xFF\xFE"},
      {"an overlong form stays", "\xC0\x80", "\xC0\x80"},
      {"a lead byte before a control character", "\xC2\n\xC2\x01", "\xC2\n\xC2" + replaced},
  };
  for (const auto& [name, text, shown] : cases) EXPECT_EQ(console::printable(text), shown) << name;
}

}  // namespace
