#include "http_client.hpp"

#include <exception>
#include <utility>  // before Asio: boost/asio/awaitable.hpp misses it with GCC 12

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http_url.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// What one GET works with. Everything runs on the thread that drives the
// io_context, so the deadline and the exchange never run at the same time.
struct Exchange {
  explicit Exchange(asio::io_context& context) : resolver(context), socket(context), deadline(context) {}

  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer deadline;
  bool expired = false;
  std::optional<HttpReply> reply;
};

// Stops whatever step of `exchange` is under way; the step then ends with an error.
void give_up(Exchange& exchange) {
  exchange.expired = true;
  exchange.resolver.cancel();
  boost::system::error_code ignored;
  exchange.socket.close(ignored);
}

// Looks the host up, connects to the first address that accepts, sends the
// request and reads the reply into `exchange.reply`; leaves it empty on failure.
asio::awaitable<void> get(Exchange& exchange, const HttpUrl& url, std::size_t body_limit) {
  boost::system::error_code error;
  auto on_error = asio::redirect_error(asio::use_awaitable, error);

  tcp::resolver::results_type endpoints =
      co_await exchange.resolver.async_resolve(url.host, url.port, tcp::resolver::numeric_service, on_error);
  // A lookup that was under way when the deadline passed still completes: the
  // flag keeps the exchange from going on after it.
  if (error || exchange.expired) co_return;
  co_await asio::async_connect(exchange.socket, endpoints, on_error);
  if (error || exchange.expired) co_return;

  http::request<http::empty_body> request(http::verb::get, url.target, 11);
  request.set(http::field::host, url.authority);
  co_await http::async_write(exchange.socket, request, on_error);
  if (error) co_return;

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  co_await http::async_read(exchange.socket, buffer, parser, on_error);
  if (error) co_return;
  http::response<http::string_body> response = parser.release();
  exchange.reply = HttpReply{response.result_int(), std::move(response.body())};
}

}  // namespace

std::optional<HttpReply> http_get(const std::string& url, std::chrono::steady_clock::duration time_limit,
                                  std::size_t body_limit) {
  std::optional<HttpUrl> parts = parse_http_url(url);
  if (!parts) return std::nullopt;

  asio::io_context context;
  Exchange exchange(context);
  exchange.deadline.expires_after(time_limit);
  exchange.deadline.async_wait([&exchange](boost::system::error_code error) {
    if (!error) give_up(exchange);
  });
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        co_await get(exchange, *parts, body_limit);
        exchange.deadline.cancel();
      },
      // Anything but a failed exchange (no memory, say) is no verdict: it leaves run().
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
  context.run();
  return std::move(exchange.reply);
}
