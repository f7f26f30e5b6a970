#include "Comunication.hpp"

#include "snmp/session.hpp"
#include "snmp/text.hpp"

// Placeholder until the network checks land.
CheckResult get_api_response(const std::string&) { return {false, "Erro: Falha na comunicação com a API."}; }

std::string encode_query_value(std::string_view value) { return std::string(value); }

CheckResult test_snmp_communication(const std::string& ip, const std::string& user, const std::string& password) {
  if (snmp::character_count(password) < 8)
    return {false, "Erro SNMPv3: A senha SNMPv3 precisa ter pelo menos 8 caracteres."};
  // upsIdentName.0 of the UPS-MIB (RFC 1628), the device's identification.
  const snmp::ber::Oid identification{1, 3, 6, 1, 2, 1, 33, 1, 1, 5, 0};
  snmp::GetOutcome outcome = snmp::get(ip, 161, user, password, identification);
  if (outcome.error_indication) return {false, "Erro SNMPv3: " + *outcome.error_indication};
  if (outcome.error_status != 0) return {false, "Erro SNMPv3: " + snmp::error_status_name(outcome.error_status)};
  if (outcome.bindings.empty()) return {true, ""};
  return {true, snmp::value_text(outcome.bindings.front().value)};
}

bool test_concentrator_connectivity(const std::string&, const std::string&) { return false; }
