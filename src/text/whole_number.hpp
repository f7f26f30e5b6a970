#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// `text` as a decimal whole number: one optional sign, then digits only, and
// within 64 bits. The port answers are read by this one rule, so a port that
// the concentrator probe accepts is always one the configuration can store.
std::optional<std::int64_t> whole_number(std::string_view text);
