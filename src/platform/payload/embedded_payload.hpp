#pragma once

#include <optional>
#include <string>

// The payload folders that the build packed into the program (design: a pax
// tar and a trailer appended to the executable).
namespace embedded_payload {

// The folder that holds the payload folders at its top level. At the first
// call the payload is checked against its digest and unpacked into a private
// temporary folder, which stays until discard(), an interruption or the end of
// the run. Nothing when the program carries no payload. Throws Failure when
// the program is damaged or cut short, or its payload cannot be unpacked;
// nothing is left behind then.
std::optional<std::string> unpacked_folder();

// Removes the unpacked payload, if there is one. Never throws.
void discard() noexcept;

}  // namespace embedded_payload
