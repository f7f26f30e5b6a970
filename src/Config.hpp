#pragma once

#include <string>

#include <nlohmann/json.hpp>

// A configuration record: a JSON object whose members keep the order in which
// they were first inserted; setting a present key replaces its value in place.
using ConfigRecord = nlohmann::ordered_json;

// The installer's built-in settings, fixed for the whole run.

// The installation directory: "C:\Program Files\Pulvane" on Windows,
// "/usr/Pulvane" everywhere else.
extern const std::string destination_directory;

// The portal API's base address; an action's name is appended to it directly.
extern const std::string server_api;

// The roles' configuration file names, inside destination_directory.
extern const std::string json_concentrator_file;
extern const std::string json_client_file;

// The roles' default configuration records.
extern const ConfigRecord json_structure_concentrator;
extern const ConfigRecord json_structure_client;
