#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/payload/payload_plan.hpp"

namespace transaction {
class Transaction;
}

// The payload folders that the build packed into the program (design: a pax
// tar and a trailer appended to the executable), read straight from the
// program's own file: nothing of it is unpacked anywhere else.
namespace embedded_payload {

// Whether the program carries a payload. Throws Failure when what was
// appended to it is not a whole payload (a damaged or cut download).
bool carried();

// The path of the running program, which messages about its payload name.
std::string program_path();

// What installing the payload folder `folder` ("Concentrator", "Client": a
// path inside the payload) writes, from the archive's headers; read once,
// then kept. Only when carried(). Throws Failure for a damaged archive and for
// links that lead out of their folder, to nothing or in a loop.
const payload_plan::Plan& plan_of(std::string_view folder);

// Stages the payload folder `folder` into `transaction`, at `destination`,
// reading the whole archive once and checking its digest; every item with the
// permission bits `mode` when given. Throws Failure.
void stage(std::string_view folder, const std::string& destination, transaction::Transaction& transaction,
           std::optional<std::uint32_t> mode = {});

}  // namespace embedded_payload
