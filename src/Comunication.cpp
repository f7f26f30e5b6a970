#include "Comunication.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/net/http_client.hpp"
#include "platform/net/tcp_probe.hpp"
#include "snmp/session.hpp"
#include "text/whole_number.hpp"

namespace {

// What the caller gets when the portal gave no reply at all.
const std::string no_reply = "Erro: Falha na comunicação com a API.";

// A portal that has not answered completely within this time, counted from the
// name lookup to the reply's last byte, is taken as not answering.
constexpr std::chrono::seconds api_time_limit{30};

// The portal's answers are short words; a body larger than this is no reply.
constexpr std::size_t api_body_limit = 4 * 1024 * 1024;

// Whether `c` is in RFC 3986's unreserved set, which a query carries as it is.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

CheckResult get_api_response(const std::string& url) {
  std::optional<HttpReply> reply = http_get(url, api_time_limit, api_body_limit);
  if (!reply) return {false, no_reply};
  return {reply->status == 200, std::move(reply->body)};
}

std::string encode_query_value(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (char c : value) {
    if (unreserved(c)) {
      encoded += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0x0f];
    }
  }
  return encoded;
}

CheckResult test_snmp_communication(const std::string& ip, const std::string& user, const std::string& password) {
  // upsIdentName.0 of the UPS-MIB (RFC 1628), the device's identification.
  const snmp::ber::Oid identification{1, 3, 6, 1, 2, 1, 33, 1, 1, 5, 0};
  snmp::GetOutcome outcome = snmp::get(ip, 161, user, password, identification);
  if (outcome.error_indication) return {false, "Erro SNMPv3: " + *outcome.error_indication};
  if (outcome.error_status != 0) return {false, "Erro SNMPv3: " + snmp::error_status_name(outcome.error_status)};
  if (outcome.bindings.empty()) return {true, ""};
  return {true, snmp::value_text(outcome.bindings.front().value)};
}

bool test_concentrator_connectivity(const std::string& ip, const std::string& port) {
  // TCP ports are 16 bits wide, and 0 cannot be connected to.
  std::optional<std::int64_t> number = whole_number(port);
  return number && *number >= 1 && *number <= 65535 && tcp_connects(ip, static_cast<std::uint16_t>(*number));
}
