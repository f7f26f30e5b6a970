#include "Prompts.hpp"

#include "platform/console/console.hpp"

namespace {

// `text` without white space at either end.
std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace

std::string ask(std::string_view prompt, Echo echo) {
  if (echo == Echo::off) return trimmed(console::read_hidden_line(prompt));
  console::write_prompt(prompt);
  return trimmed(console::read_line());
}

bool all_answered(std::initializer_list<std::string_view> answers) {
  for (std::string_view answer : answers) {
    if (answer.empty()) {
      console::write_line("Erro: Todos os campos são obrigatórios.");
      return false;
    }
  }
  return true;
}
