#pragma once

#include <string>

#include "Config.hpp"

// Writes `file_name` in destination_directory: the existing file's record, or
// `default_structure` when there is none or it is malformed, with the members of
// `new_data` set in order; one line of ASCII JSON. Prints the success line.
// A failure to read or write it throws Failure, and the earlier file stays.
void create_or_update_json(const std::string& file_name, const ConfigRecord& default_structure,
                           const ConfigRecord& new_data);

// The text that create_or_update_json writes to `file_name` now: the earlier
// file's record, or `default_structure`, with the members of `new_data` set.
// Throws Failure when the earlier file cannot be read or a text is not UTF-8.
std::string configuration_text(const std::string& file_name, const ConfigRecord& default_structure,
                               const ConfigRecord& new_data);

// The path of the payload folder `file_name` ("Concentrator" or "Client"):
// inside the unpacked payload when the program carries one (that folder alone
// is unpacked, at its first need), otherwise the bare name, relative to the
// working directory.
std::string get_embedded_path(const std::string& file_name);

// Merges the payload folder `file_name` into `destination`, creating it when
// missing. False, with a message, when the payload folder does not exist.
// Entries that cannot be copied throw Failure once the whole tree was walked.
bool extract_embedded_folder(const std::string& file_name, const std::string& destination);
