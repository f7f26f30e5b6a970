#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// `text` as a decimal whole number: one optional sign, then digits only, and
// within 64 bits. Nothing else is taken: no blanks, no other base, no fraction.
std::optional<std::int64_t> whole_number(std::string_view text);
