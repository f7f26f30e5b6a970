#pragma once

#include <optional>
#include <string>
#include <string_view>

// The payload folders that the build packed into the program (design: a pax
// tar and a trailer appended to the executable).
namespace embedded_payload {

// The folder that holds the payload folders at its top level, with `folder`
// ("Concentrator", "Client": a path inside the payload) unpacked in it. At the
// first call the whole payload is read and checked against its digest, and
// only what lies within `folder` is written, into a private temporary folder,
// which stays until discard(), an interruption or the end of the run. A later
// call for a folder that is not there yet reads and checks the whole payload
// again and adds that folder; one for a folder that is there returns at once.
// Nothing when the program carries no payload. Throws Failure when the
// program is damaged or cut short, or its payload cannot be unpacked; nothing
// is left behind then, not even what earlier calls unpacked.
std::optional<std::string> unpacked_folder(std::string_view folder);

// Removes the unpacked payload, if there is one. Never throws.
void discard() noexcept;

}  // namespace embedded_payload
