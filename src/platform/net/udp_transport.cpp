/*
 * Exchanges datagrams with one peer over a socket whose io_context runs only within receive(). A
 * successful open() must come first, since it sets the peer and opens the socket. The socket is
 * never connected, so datagrams from other senders arrive too, and receive() marks which came from
 * the peer.
 */
#include "platform/net/udp_transport.hpp"

#include <utility>  // before Asio: boost/asio/awaitable.hpp misses it with GCC 12

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/base/failure.hpp"

namespace net {

namespace asio = boost::asio;
using asio::ip::udp;

// The socket is built from `context`, so `context` must be declared before it and outlive it.
struct UdpTransport::State {
  asio::io_context context;
  udp::socket socket{context};
  udp::endpoint peer;
  std::string host;
  // Larger than any UDP datagram over IPv4, so nothing is cut.
  char buffer[65536];
};

UdpTransport::UdpTransport() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
UdpTransport::~UdpTransport() = default;

bool UdpTransport::open(const std::string& host, std::uint16_t port) {
  State& state = *state_;
  boost::system::error_code error;
  udp::resolver resolver(state.context);
  udp::resolver::results_type found =
      resolver.resolve(udp::v4(), host, std::to_string(port), udp::resolver::numeric_service, error);
  if (error || found.empty()) return false;
  // Only the first address found is used; a reply from another address of the host counts as not
  // from the peer.
  state.peer = found.begin()->endpoint();
  state.host = host;
  state.socket.open(udp::v4(), error);
  if (error) throw Failure("não foi possível abrir um socket UDP para", host, error.message());
  return true;
}

bool UdpTransport::send(std::string_view octets) {
  boost::system::error_code error;
  state_->socket.send_to(asio::buffer(octets.data(), octets.size()), state_->peer, 0, error);
  return !error;
}

std::optional<Datagram> UdpTransport::receive(std::chrono::steady_clock::time_point deadline) {
  State& state = *state_;
  for (;;) {
    bool done = false;
    boost::system::error_code error;
    std::size_t size = 0;
    udp::endpoint sender;
    state.socket.async_receive_from(asio::buffer(state.buffer), sender,
                                    [&](const boost::system::error_code& result, std::size_t received) {
                                      done = true;
                                      error = result;
                                      size = received;
                                    });
    // An io_context that ran out of work stays stopped, and run_until() would then return at once
    // without waiting.
    state.context.restart();
    state.context.run_until(deadline);
    if (!done) {
      // The pending receive refers to this pass's locals, so its handler must run before they go
      // away. A datagram that completed just before the cancel is still returned.
      state.socket.cancel();
      state.context.restart();
      state.context.run();
    }
    if (error == asio::error::operation_aborted) return std::nullopt;
    // What an earlier datagram's ICMP error turns into on some systems (Windows
    // reports it on the next receive); the wait goes on for a reply.
    if (error == asio::error::connection_refused || error == asio::error::connection_reset) {
      // Keeps a run of such errors from holding the loop past the deadline.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      continue;
    }
    if (error) throw Failure("não foi possível receber um datagrama UDP de", state.host, error.message());
    return Datagram{std::string(state.buffer, size), sender == state.peer};
  }
}

}  // namespace net
