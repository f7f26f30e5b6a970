#pragma once

#include <string>
#include <string_view>

// The verdict of a network check: on success the reply's body or the value
// read, as text; on failure the message for the user (for a portal reply with
// a status other than 200, its body).
struct CheckResult {
  bool success = false;
  std::string content;
};

// One HTTP GET of `url`: (true, body) for status 200, (false, body) for any
// other status, (false, "Erro: Falha na comunicação com a API.") without a reply.
// Interim replies (1xx but 101) are passed over: the final reply is the verdict.
// A reply not complete within 30 seconds, or with a body over 4 MiB, is none.
CheckResult get_api_response(const std::string& url);

// `value` percent-encoded for a URL's query: everything but letters, digits and
// "-._~" becomes %XX, so it can add no parameter and end nothing.
std::string encode_query_value(std::string_view value);

// Reads the LUMAK's identification object (1.3.6.1.2.1.33.1.1.5.0) over SNMPv3
// authNoPriv with HMAC-MD5-96: (true, the value as text) or (false, "Erro SNMPv3: ..."):
// a password of fewer than 8 characters gives (false, "Erro SNMPv3: A senha SNMPv3
// precisa ter pelo menos 8 caracteres.") with nothing sent.
CheckResult test_snmp_communication(const std::string& ip, const std::string& user, const std::string& password);

// True when a TCP connection to `ip` at `port` (decimal, 1 to 65535) opens;
// it is closed at once without data.
bool test_concentrator_connectivity(const std::string& ip, const std::string& port);
