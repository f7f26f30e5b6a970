/*
 * Checks through one table of inputs and expected outputs how console::printable makes text fit to
 * show. Valid UTF-8 passes byte for byte, except for control characters other than the tab and the
 * line break. A CR directly before a line break vanishes; other control characters and ill-formed
 * bytes become U+FFFD. Many cases sit on the bounds of a range, where an off-by-one would show.
 */
#include "platform/console/printable.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

// U+FFFD, which stands in for each control character and each ill-formed byte sequence.
const std::string replaced = "\xEF\xBF\xBD";

// Ill-formed input is counted neither by bytes nor by whole sequences. E2 82 before "A" is a valid
// start cut short, so it gives one U+FFFD and the A stays. E0 80 AF gives three: 80 cannot follow
// E0, so E0 stands alone, and neither 80 nor AF can begin a character.
TEST(Printable, NeutralisesControlCharactersAndBytesNotUtf8AndKeepsTheRest) {
  // Some literals are split after a hex escape, as in "\x82" "A", because the escape would
  // otherwise take in the hex digits that follow. The NUL case passes its length, 3, since a
  // string built from the bare literal would end at the NUL.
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
      // Bytes that are not valid UTF-8: one U+FFFD for each maximal subpart.
      {"a lone continuation byte: raw CSI", "a\x9B" "31m", "a" + replaced + "31m"},
      {"raw OSC, ST and NEL", "\x9D" "0;x\x9C\x85", replaced + "0;x" + replaced + replaced},
      {"Latin-1 text", "Servi\xE7o n\xE3o", "Servi" + replaced + "o n" + replaced + "o"},
      {"a lead byte at the end", "a\xC2", "a" + replaced},
      {"a lead byte before a line break", "\xC2\n", replaced + "\n"},
      {"a lead byte before a control character", "\xC2\n\xC2\x01", replaced + "\n" + replaced + replaced},
      {"bytes that are never UTF-8", "\xFF\xFE\xF5\xF8", replaced + replaced + replaced + replaced},
      {"lead bytes only of overlong forms", "\xC0\xC1", replaced + replaced},
      {"an overlong NUL", "\xC0\x80", replaced + replaced},
      {"an overlong slash of three bytes", "\xE0\x80\xAF", replaced + replaced + replaced},
      {"an overlong of four bytes", "\xF0\x8F\xBF\xBF", replaced + replaced + replaced + replaced},
      {"a surrogate", "\xED\xA0\x80", replaced + replaced + replaced},
      {"past U+10FFFF", "\xF4\x90\x80\x80", replaced + replaced + replaced + replaced},
      {"three bytes cut short, one U+FFFD", "\xE2\x82" "A", replaced + "A"},
      {"four bytes cut short, one U+FFFD", "\xF0\x9F\x94" "!", replaced + "!"},
      {"four bytes cut short at the end", "\xF0\x9F\x94", replaced},
      {"a lead byte where a continuation byte should be", "\xE2\xE2\x82\xAC", replaced + "\xE2\x82\xAC"},
      {"a CR after a lead byte, before a line break", "\xE2\r\n", replaced + "\n"},
      // The bounds of the valid ranges stay.
      {"U+07FF and U+0800", "\xDF\xBF\xE0\xA0\x80", "\xDF\xBF\xE0\xA0\x80"},
      {"U+D7FF and U+E000, around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
      {"U+10000 and U+10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"U+FFFD itself", replaced, replaced},
  };
  // EXPECT_EQ lets the remaining cases run after a failure, and the name tells which one failed.
  for (const auto& [name, text, shown] : cases) EXPECT_EQ(console::printable(text), shown) << name;
}

}  // namespace
