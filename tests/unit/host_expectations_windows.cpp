/*
 * Gives the shared tests the Windows side of what differs between hosts. Most answers are fixed;
 * the error text comes from the system, and a mode is compared only by whether the file can be
 * written.
 */
#include "host_expectations.hpp"

#include <filesystem>
#include <system_error>

#include <windows.h>

namespace host_expectations {

std::string missing_file_reason() {
  return std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()).message();
}

::testing::AssertionResult keeps_mode(const std::string& path, unsigned mode) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return ::testing::AssertionFailure() << path << ": " << error.message();
  // For a directory, existing is enough; its mode is not compared.
  if (fs::is_directory(status)) return ::testing::AssertionSuccess();
  const bool writable = (status.permissions() & fs::perms::owner_write) != fs::perms::none;
  // Only the owner's write bit counts: 0644 expects a writable file, 0444 a read-only one.
  if (writable == ((mode & 0200) != 0)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << (writable ? " is writable" : " is read-only") << " for the mode "
                                       << std::oct << mode;
}

std::string executable_magic() { return "MZ"; }

Command shell(const std::string& script) { return {"cmd", {"/c", script}}; }

std::string system_name() { return "Windows"; }

std::string path_separator() { return "\\"; }

std::string lock_place(const std::string&) { return "Global\\PulvaneInstallerTest"; }

}  // namespace host_expectations
