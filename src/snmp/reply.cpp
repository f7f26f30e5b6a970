#include "snmp/reply.hpp"

#include <algorithm>

namespace snmp {
namespace {

// The counters that a report names (RFC 3414, 5; RFC 3412, 5; RFC 3413, 4.1).
const ber::Oid unsupported_security_levels{1, 3, 6, 1, 6, 3, 15, 1, 1, 1, 0};
const ber::Oid not_in_time_windows{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
const ber::Oid unknown_user_names{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0};
const ber::Oid unknown_engine_ids{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const ber::Oid wrong_digests{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0};
const ber::Oid decryption_errors{1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0};
const ber::Oid unknown_security_models{1, 3, 6, 1, 6, 3, 11, 2, 1, 1, 0};
const ber::Oid invalid_messages{1, 3, 6, 1, 6, 3, 11, 2, 1, 2, 0};
const ber::Oid unknown_pdu_handlers{1, 3, 6, 1, 6, 3, 11, 2, 1, 3, 0};
const ber::Oid unavailable_contexts{1, 3, 6, 1, 6, 3, 12, 1, 4, 0};
const ber::Oid unknown_contexts{1, 3, 6, 1, 6, 3, 12, 1, 5, 0};

// SnmpEngineID is SIZE(5..32) (RFC 3411).
constexpr std::size_t min_engine_id_size = 5;

Verdict discarded(std::string reason) { return {Verdict::Kind::discarded, std::move(reason), {}}; }

std::string report_description(const ber::Oid& counter) {
  if (counter == unsupported_security_levels)
    return "O LUMAK não aceita autenticação sem privacidade para este usuário.";
  if (counter == unknown_user_names) return "Usuário SNMPv3 desconhecido pelo LUMAK.";
  if (counter == unknown_engine_ids) return "O LUMAK não reconheceu o identificador de motor SNMP.";
  if (counter == wrong_digests) return "Falha na autenticação: senha SNMPv3 incorreta.";
  if (counter == decryption_errors) return "O LUMAK não conseguiu decifrar a requisição.";
  if (counter == unknown_security_models) return "O LUMAK não aceita o modelo de segurança USM.";
  if (counter == invalid_messages) return "O LUMAK considerou a requisição inválida.";
  if (counter == unknown_pdu_handlers) return "O LUMAK não sabe tratar a requisição.";
  if (counter == unavailable_contexts) return "Contexto SNMP indisponível no LUMAK.";
  if (counter == unknown_contexts) return "Contexto SNMP desconhecido pelo LUMAK.";
  return "O LUMAK enviou um relatório inesperado (" + ber::oid_text(counter) + ").";
}

bool answers(const Expectation& expected, const Message& message) {
  return std::find(expected.message_ids.begin(), expected.message_ids.end(), message.id) != expected.message_ids.end();
}

}  // namespace

Verdict judge_discovery_reply(const Expectation& expected, std::string_view datagram) {
  std::optional<DecodedMessage> decoded = decode_message(datagram);
  if (!decoded) return discarded("não pôde ser decodificada");
  Message& message = decoded->message;
  if (!answers(expected, message)) return discarded("não correspondia à requisição");
  if (message.pdu.type != ber::tag::report) return discarded("não era um relatório de descoberta");
  if (message.flags & (flag_authentication | flag_privacy)) return discarded("tinha um nível de segurança inesperado");
  if (message.security.engine_id.size() < min_engine_id_size)
    return discarded("não trazia um identificador de motor SNMP válido");
  return {Verdict::Kind::discovered, {}, std::move(message)};
}

Verdict judge_reply(const Expectation& expected, std::string_view datagram, usm::AgentClock& clock,
                    usm::AgentClock::Instant now) {
  std::optional<DecodedMessage> decoded = decode_message(datagram);
  if (!decoded) return discarded("não pôde ser decodificada");
  Message& message = decoded->message;
  if (!answers(expected, message)) return discarded("não correspondia à requisição");
  const bool is_report = message.pdu.type == ber::tag::report;
  if (!is_report && message.pdu.type != ber::tag::response) return discarded("não era uma resposta nem um relatório");
  if (message.flags & flag_privacy) return discarded("tinha um nível de segurança inesperado");
  if (is_report && message.pdu.bindings.empty()) return discarded("era um relatório vazio");

  // A wrong digest means that the key made from the password typed here is not
  // the agent's. Some agents (pysnmp) sign that report with the user's real
  // key, which a manager that holds the wrong one can never check; so, as
  // net-snmp does, it counts whether it comes unauthenticated or signed. Forged,
  // it can do no more than have the password typed again.
  if (is_report && message.pdu.bindings.front().name == wrong_digests)
    return {Verdict::Kind::report, report_description(wrong_digests), std::move(message)};

  const bool authenticated = message.flags & flag_authentication;
  if (authenticated) {
    if (message.security.user_name != expected.user_name) return discarded("era de outro usuário");
    if (message.security.engine_id != expected.engine_id) return discarded("trazia outro identificador de motor SNMP");
    if (message.security.authentication.size() != usm::digest_size ||
        !usm::verify(datagram, decoded->authentication_offset, expected.key))
      return discarded("não pôde ser autenticada");
  }

  if (is_report) {
    // The reports of an unknown user, an unknown engine ID and the like come
    // unauthenticated, as the agent cannot sign them (RFC 3414, 3.2); only msgID
    // ties them to the request.
    const ber::Oid& counter = message.pdu.bindings.front().name;
    if (counter == not_in_time_windows) {
      // Its boots and time are taken over, so they must be authentic.
      if (!authenticated) return discarded("não estava autenticada");
      return {Verdict::Kind::out_of_time, {}, std::move(message)};
    }
    return {Verdict::Kind::report, report_description(counter), std::move(message)};
  }

  if (!authenticated) return discarded("não estava autenticada");
  if (message.pdu.request_id != expected.request_id) return discarded("não correspondia à requisição");
  if (!clock.accept(message.security.engine_boots, message.security.engine_time, now))
    return discarded("estava fora da janela de tempo");
  return {Verdict::Kind::response, {}, std::move(message)};
}

}  // namespace snmp
