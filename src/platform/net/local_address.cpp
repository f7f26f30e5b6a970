#include "platform/net/local_address.hpp"

#include <utility>  // before Asio: boost/asio/awaitable.hpp misses it with GCC 12

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

std::optional<std::string> local_address_towards(const std::string& remote, std::uint16_t port) {
  namespace ip = boost::asio::ip;
  boost::system::error_code error;
  ip::address_v4 remote_address = ip::make_address_v4(remote, error);
  if (error) return std::nullopt;

  boost::asio::io_context context;
  ip::udp::socket socket(context);
  socket.open(ip::udp::v4(), error);
  if (error) return std::nullopt;
  // Connecting a datagram socket sends nothing: the system only picks the route.
  socket.connect(ip::udp::endpoint(remote_address, port), error);
  if (error) return std::nullopt;
  ip::udp::endpoint local = socket.local_endpoint(error);
  if (error) return std::nullopt;
  return local.address().to_v4().to_string();
}
