#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace transaction {

class Transaction;

// Stages a copy of the file `source` (links followed) as the file `target`,
// with the source's times and its permission bits, or `mode` when given.
// Throws Failure naming `shown` when the source is not a regular file or
// cannot be read.
void stage_file_copy(const std::string& source, const std::string& target, Transaction& transaction,
                     const std::string& shown, std::optional<std::uint32_t> mode = {});

}  // namespace transaction
