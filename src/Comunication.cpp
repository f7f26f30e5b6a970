#include "Comunication.hpp"

// Placeholder until the network checks land.
CheckResult get_api_response(const std::string&) { return {false, "Erro: Falha na comunicação com a API."}; }

std::string encode_query_value(std::string_view value) { return std::string(value); }

CheckResult test_snmp_communication(const std::string&, const std::string&, const std::string&) {
  return {false, "Erro SNMPv3: não implementado."};
}

bool test_concentrator_connectivity(const std::string&, const std::string&) { return false; }
