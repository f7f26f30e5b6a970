#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/payload/payload_plan.hpp"

namespace transaction {
class Transaction;
}

// A payload folder taken from the working directory, where the program
// carries none: planned by one walk, which both the checks before the first
// change and the copy read.
namespace folder_payload {

// What installing the folder `folder` writes: each folder and file below it
// with its status, symbolic links followed (a link is installed as what it
// leads to), folders before what they hold; not found when no folder is
// there. Walked once, then kept. Throws Failure naming the entry that cannot
// be read, a link that leads to nothing or back into a folder that holds it,
// and what is neither a file nor a folder.
const payload_plan::Plan& plan_of(const std::string& folder);

// Stages the plan of `folder` at `destination` into `transaction`, each item
// with its permission bits, or `mode` when given, and its times. An entry
// that cannot be staged does not stop the walk: each is named once it is
// over (Failure), and the transaction discards everything.
void stage(const std::string& folder, const std::string& destination, transaction::Transaction& transaction,
           std::optional<std::uint32_t> mode);

}  // namespace folder_payload
