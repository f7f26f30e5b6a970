/*
 * Builds the command text that the POSIX failures quote.
 */
#include "platform/process/process.hpp"

namespace process {

std::string describe_command(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = program;
  // Nothing is quoted, so "a b" and "a", "b" read alike.
  for (const auto& argument : arguments) command.append(" ").append(argument);
  return command;
}

}  // namespace process
