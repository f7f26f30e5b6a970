/*
 * Runs a GET as exchanges over one UDP transport: discovery yields the agent's engine ID and
 * clock, and from these come the localised key and the authenticated request. Both steps go
 * through the same send-and-wait loop, which leaves building and judging to callbacks. The
 * callbacks refer to the caller's expectation and clock, so a msgID added by the loop, or a clock
 * moved on by a reply, is seen by the next build or judgement.
 */
#include "snmp/session.hpp"

#include <functional>
#include <limits>
#include <random>

#include "platform/net/udp_transport.hpp"
#include "snmp/reply.hpp"
#include "snmp/request.hpp"
#include "snmp/text.hpp"
#include "snmp/usm.hpp"

namespace snmp {
namespace {

using Clock = std::chrono::steady_clock;

// Counted in characters: never fewer octets than RFC 3414 asks for (11.2), and
// the key needs at least one.
constexpr std::size_t min_password_characters = 8;

// msgIDs and request-ids that an off-path sender cannot guess.
class Identifiers {
 public:
  std::int32_t next() { return distribution_(generator_); }

 private:
  std::mt19937 generator_{std::random_device{}()};
  // Starts at 1, so zero, the default of Expectation::request_id, and negative values are not
  // drawn.
  std::uniform_int_distribution<std::int32_t> distribution_{1, std::numeric_limits<std::int32_t>::max()};
};

GetOutcome indication(std::string description) { return {std::move(description), 0, {}}; }

// How one request ended: the verdict that closed it, or an error indication.
struct Ending {
  // Empty exactly when `indication` holds the error.
  std::optional<Verdict> verdict;
  std::string indication;
};

// Sends a request, built anew with a new msgID for every try, up to 1 + retries
// times, and waits after each for a datagram that `judge` does not discard.
Ending exchange(net::UdpTransport& transport, const std::string& host, const Timing& timing, Identifiers& identifiers,
                Expectation& expected, const std::function<std::string(std::int32_t)>& build,
                const std::function<Verdict(std::string_view)>& judge) {
  // Kept across tries: the time-out text reports the latest discarded datagram, even if the last
  // try heard nothing.
  std::string last_reason;
  for (int attempt = 0; attempt <= timing.retries; ++attempt) {
    const std::int32_t message_id = identifiers.next();
    // Recorded before sending and kept for the later tries, so that a late reply to an earlier try
    // still matches.
    expected.message_ids.push_back(message_id);
    if (!transport.send(build(message_id)))
      return {std::nullopt, "Não foi possível enviar a requisição para '" + host + "'."};
    // One deadline covers the whole try, so discarded datagrams do not prolong it. With the
    // default timing a silent agent costs 6 tries of 1000 ms, about 6 seconds.
    const Clock::time_point deadline = Clock::now() + timing.timeout;
    while (std::optional<net::Datagram> datagram = transport.receive(deadline)) {
      // Dropped before `judge` sees it, so it cannot touch the clock.
      if (!datagram->from_peer) {
        last_reason = "veio de outro endereço";
        continue;
      }
      Verdict verdict = judge(datagram->octets);
      if (verdict.kind != Verdict::Kind::discarded) return {std::move(verdict), {}};
      last_reason = std::move(verdict.text);
    }
  }
  if (last_reason.empty()) return {std::nullopt, "Tempo esgotado: o LUMAK não respondeu."};
  return {std::nullopt, "Tempo esgotado: nenhuma resposta válida do LUMAK (a última recebida " + last_reason + ")."};
}

}  // namespace

GetOutcome get(const std::string& host, std::uint16_t port, const std::string& user, const std::string& password,
               const ber::Oid& object, const Timing& timing) {
  if (character_count(password) < min_password_characters)
    return indication("A senha SNMPv3 precisa ter pelo menos 8 caracteres.");
  // Octets count here, not characters: a name with accented letters reaches the limit sooner.
  if (user.size() > max_user_name_size) return indication("O nome de usuário SNMPv3 pode ter no máximo 32 bytes.");
  net::UdpTransport transport;
  if (!transport.open(host, port)) return indication("Não foi possível resolver o endereço '" + host + "' para IPv4.");
  // Hashes 1 MiB, so it waits until the address has resolved; the length check above ensures the
  // non-empty password it needs.
  const usm::Key user_key = usm::password_to_key(password);
  Identifiers identifiers;

  Expectation discovery;
  discovery.request_id = identifiers.next();
  Ending found = exchange(
      transport, host, timing, identifiers, discovery,
      [&](std::int32_t message_id) { return discovery_request(message_id, discovery.request_id); },
      [&](std::string_view datagram) { return judge_discovery_reply(discovery, datagram); });
  if (!found.verdict) return indication(found.indication);

  // Refers into `found`, which must outlive its uses below.
  const SecurityParameters& agent = found.verdict->message.security;
  usm::AgentClock clock;
  clock.set(agent.engine_boots, agent.engine_time, Clock::now());
  Expectation expected;
  expected.request_id = identifiers.next();
  expected.engine_id = agent.engine_id;
  expected.user_name = user;
  expected.key = usm::localize_key(user_key, agent.engine_id);

  for (bool resynchronised = false;; resynchronised = true) {
    // The second round starts with fresh msgIDs but keeps the request-id.
    expected.message_ids.clear();
    Ending ending = exchange(
        transport, host, timing, identifiers, expected,
        [&](std::int32_t message_id) { return get_request(expected, object, message_id, clock, Clock::now()); },
        [&](std::string_view datagram) { return judge_reply(expected, datagram, clock, Clock::now()); });
    if (!ending.verdict) return indication(ending.indication);
    Verdict& verdict = *ending.verdict;
    switch (verdict.kind) {
      case Verdict::Kind::response:
        return {std::nullopt, verdict.message.pdu.error_status, std::move(verdict.message.pdu.bindings)};
      case Verdict::Kind::out_of_time:
        // Once only: a clock that is still out after it was set anew will stay so.
        if (resynchronised) return indication("O relógio do LUMAK continua fora da janela de tempo.");
        // Set outright rather than through accept(), which takes over only a later clock: the
        // agent's may be behind the estimate.
        clock.set(verdict.message.security.engine_boots, verdict.message.security.engine_time, Clock::now());
        break;
      // exchange() does not return discarded verdicts, so a report ends here with its text.
      default:
        return indication(verdict.text);
    }
  }
}

}  // namespace snmp
