// Runs one network check of the installer and prints its verdict: "true" or
// "false" on the first line, then the content exactly as returned, so the
// dialogue tests can run the checks inside a sandbox against real peers.
//   network_check api URL
//   network_check snmp ADDRESS USER PASSWORD
//   network_check tcp ADDRESS PORT
//   network_check encode TEXT
#include <cstdio>
#include <cstring>
#include <string>

#include "Comunication.hpp"

namespace {

int print(bool success, const std::string& content) {
  std::fputs(success ? "true\n" : "false\n", stdout);
  std::fwrite(content.data(), 1, content.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string check = argc > 1 ? argv[1] : "";
  if (check == "api" && argc == 3) {
    CheckResult result = get_api_response(argv[2]);
    return print(result.success, result.content);
  }
  if (check == "snmp" && argc == 5) {
    CheckResult result = test_snmp_communication(argv[2], argv[3], argv[4]);
    return print(result.success, result.content);
  }
  if (check == "tcp" && argc == 4) return print(test_concentrator_connectivity(argv[2], argv[3]), "");
  if (check == "encode" && argc == 3) return print(true, encode_query_value(argv[2]));
  std::fputs("usage: network_check api URL | snmp ADDRESS USER PASSWORD | tcp ADDRESS PORT | encode TEXT\n", stderr);
  return 2;
}
