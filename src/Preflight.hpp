#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Config.hpp"

// What a role's installation is going to write, for the checks that it can finish.
struct InstallationPlan {
  // The role's payload folder ("Concentrator" or "Client"), merged into destination_directory.
  std::string payload_folder;
  // The role's configuration file in destination_directory, its default record
  // and the members that this run sets in it.
  std::string config_file;
  ConfigRecord default_structure;
  ConfigRecord new_data;
  // The files of the payload folder that are placed in library_directory as
  // well, each replacing its namesake there; none for most roles and systems.
  std::vector<std::string> libraries;
  std::string library_directory;
};

// Makes sure, before anything is changed, that the installation of `plan` can
// finish, in this order: every text that new_data sets is UTF-8; an earlier
// configuration file is a regular file (or a link to one) that can be read;
// the installation directory (while it is missing, the nearest parent in which
// it would be made), the folder where a link of the configuration file leads
// and the libraries' directory can be written; and their file systems have
// room for every file written anew beside the earlier one, measured from the
// payload's own entries. Throws Failure naming the first thing that would fail.
void ensure_installation_can_finish(const InstallationPlan& plan);

// What an installation is going to write in one directory, and the room on
// that directory's file system.
struct SpaceNeed {
  std::string directory;
  std::uint64_t device = 0;
  std::uint64_t available = 0;
  std::uint64_t needed = 0;
};

// A file system without room for all that an installation writes on it.
struct Shortfall {
  // The directories on it that the installation writes in, in their order.
  std::vector<std::string> directories;
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
};

// The first file system, in the order of `needs`, on which the needs of its
// directories (those of the same device) add up to more than it has room for.
std::optional<Shortfall> first_shortfall(const std::vector<SpaceNeed>& needs);
