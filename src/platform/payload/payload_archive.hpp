#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/payload/archive_format.hpp"
#include "platform/payload/payload_plan.hpp"

namespace transaction {
class Transaction;
}

// The staging of a payload folder from the archive that the program carries
// (its form: archive_format.hpp).
namespace payload_archive {

// Stages into `transaction` the items of `plan` (payload_plan::survey of the
// same archive), each at its path below `destination`: the folders made, the
// files written from the archive as it is read, one pass that also computes
// its digest, then the copies that links stand for, read again; each with
// the item's status, its permission bits `mode` for every item when given.
// Throws Failure naming `shown_path` when the digest differs from the
// trailer's or the archive is damaged; an entry that cannot be staged does
// not stop the walk, and once it is over one Failure names each (Failures).
// What was staged goes with the transaction.
void stage(const ReadAt& read_at, std::uint64_t offset, const Trailer& trailer, const payload_plan::Plan& plan,
           const std::string& destination, transaction::Transaction& transaction, const std::string& shown_path,
           std::optional<std::uint32_t> mode = {});

}  // namespace payload_archive
