#include "platform/console/console.hpp"

#include "platform/console/console_system.hpp"

namespace console {

void write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  system::write(system::Stream::output, line);
}

void write_prompt(std::string_view text) { system::write(system::Stream::output, text); }

void write_error_line(std::string_view text) noexcept {
  try {
    std::string line(text);
    line += '\n';
    system::write(system::Stream::error, line);
  } catch (...) {
    // Nowhere left to report it.
  }
}

}  // namespace console
