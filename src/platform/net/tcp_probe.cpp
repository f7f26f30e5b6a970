/*
 * Resolves a host and tries its addresses with blocking calls, reporting only whether a connection
 * opened and closed without error.
 */
#include "platform/net/tcp_probe.hpp"

#include <utility>  // before Asio: boost/asio/awaitable.hpp misses it with GCC 12

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

bool tcp_connects(const std::string& host, std::uint16_t port) {
  using tcp = boost::asio::ip::tcp;
  boost::system::error_code error;
  boost::asio::io_context context;

  // The synchronous calls below do their work themselves, so the context is never run.
  tcp::resolver resolver(context);
  tcp::resolver::results_type endpoints =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error) return false;

  tcp::socket socket(context);
  boost::asio::connect(socket, endpoints, error);
  if (error) return false;
  socket.close(error);
  return !error;
}
