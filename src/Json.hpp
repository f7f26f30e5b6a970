#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Config.hpp"

namespace transaction {
class Transaction;
}

// Stages `file_name` in destination_directory into `transaction`: the
// existing file's record, or `default_structure` when there is none or it is
// malformed, with the members of `new_data` set in order; one line of ASCII
// JSON. The success line is shown once the transaction commits. A failure to
// read or write it throws Failure, and the earlier file stays.
void create_or_update_json(const std::string& file_name, const ConfigRecord& default_structure,
                           const ConfigRecord& new_data, transaction::Transaction& transaction);

// The same as a transaction of its own, committed at once.
void create_or_update_json(const std::string& file_name, const ConfigRecord& default_structure,
                           const ConfigRecord& new_data);

// The text that create_or_update_json writes to `file_name` now: the earlier
// file's record, or `default_structure`, with the members of `new_data` set.
// Throws Failure when the earlier file cannot be read, is larger than a
// configuration file can be, or a text is not UTF-8.
std::string configuration_text(const std::string& file_name, const ConfigRecord& default_structure,
                               const ConfigRecord& new_data);

// The path of the payload folder `file_name` ("Concentrator" or "Client"):
// inside the program when it carries the payload (for messages: nothing of it
// is unpacked), otherwise the bare name, relative to the working directory.
std::string get_embedded_path(const std::string& file_name);

// One entry of a payload folder, by its path below the folder ("" for the
// folder itself, parts joined by "/"), with links followed as the copy
// follows them.
struct PayloadEntry {
  std::string relative;
  bool folder = false;
  std::uint64_t size = 0;
  // Its permission bits in the payload.
  std::uint32_t mode = 0;
};

// The entries that extracting the payload folder `file_name` writes, folders
// before what they hold; none when the folder is missing. Throws Failure
// for a damaged payload, or links that lead out, nowhere or in a loop.
std::vector<PayloadEntry> payload_entries(const std::string& file_name);

// Stages the payload folder `file_name` at `destination` into `transaction`,
// creating `destination` when missing; `destination` and every entry take
// the permission bits `mode` when given, their own otherwise. False, with a
// message, when the payload folder does not exist. The lines that report the
// copy are shown once the transaction commits. Throws Failure when an entry
// cannot be staged.
bool extract_embedded_folder(const std::string& file_name, const std::string& destination,
                             transaction::Transaction& transaction, std::optional<std::uint32_t> mode = {});

// The same as a transaction of its own, committed at once.
bool extract_embedded_folder(const std::string& file_name, const std::string& destination);
