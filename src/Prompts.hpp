#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The questions of the installation procedures and the rule that every answer is required.

// Whether the terminal shows an answer as it is typed.
enum class Echo { on, off };

// Shows `prompt` and reads the answer, without white space at either end.
std::string ask(std::string_view prompt, Echo echo = Echo::on);

// True when none of `answers` is empty; otherwise says that every one is required.
bool all_answered(std::initializer_list<std::string_view> answers);
