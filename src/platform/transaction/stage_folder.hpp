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

// Stages a copy of the folder `source` at `destination` into `transaction`:
// every folder made (and given its source's status at the commit), every
// file staged with its source's permission bits (or, for every file and
// folder, `mode` when given) and times; symbolic links
// are followed, but never back into a folder that holds them. Throws Failure
// naming the entry that cannot be read or staged.
void stage_folder(const std::string& source, const std::string& destination, Transaction& transaction,
                  std::optional<std::uint32_t> mode = {});

}  // namespace transaction
