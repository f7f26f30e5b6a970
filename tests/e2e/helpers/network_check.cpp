// Runs one network check of the installer and prints its verdict: "true" or
// "false" on the first line, then the content exactly as returned, so the
// dialogue tests can run the checks inside a sandbox against real peers.
//   network_check api URL
//   network_check snmp ADDRESS USER PASSWORD
//   network_check tcp ADDRESS PORT
//   network_check encode TEXT
#include <string>
#include <vector>

#include "Comunication.hpp"
#include "platform/console/console.hpp"
#include "platform/process/process.hpp"

namespace {

// Through the installer's own console layer, which writes the bytes as they
// are (a Windows C runtime's stdout would turn each "\n" into "\r\n").
int print(bool success, const std::string& content) {
  console::write_line(success ? "true" : "false");
  console::write_prompt(content);
  return 0;
}

}  // namespace

// The arguments come as UTF-8 on both systems (a Windows C runtime's argv is
// in the ANSI code page).
int main() {
  const std::vector<std::string> words = process::own_arguments();
  const std::string check = words.empty() ? "" : words[0];
  if (check == "api" && words.size() == 2) {
    CheckResult result = get_api_response(words[1]);
    return print(result.success, result.content);
  }
  if (check == "snmp" && words.size() == 4) {
    CheckResult result = test_snmp_communication(words[1], words[2], words[3]);
    return print(result.success, result.content);
  }
  if (check == "tcp" && words.size() == 3) return print(test_concentrator_connectivity(words[1], words[2]), "");
  if (check == "encode" && words.size() == 2) return print(true, encode_query_value(words[1]));
  console::write_error_line("usage: network_check api URL | snmp ADDRESS USER PASSWORD | tcp ADDRESS PORT | encode TEXT");
  return 2;
}
