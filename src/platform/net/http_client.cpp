#include "platform/net/http_client.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>  // before Asio: boost/asio/awaitable.hpp misses it with GCC 12

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/base/non_copyable.hpp"
#include "platform/net/http_url.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct Exchange;

// What the lookup thread and the exchange share: the exchange while it still
// waits for the lookup's answer, none once it has stopped waiting.
struct LookupLink {
  std::mutex mutex;
  Exchange* exchange = nullptr;
};

// What one GET works with. Everything but the name lookup runs on the thread
// that drives the io_context, so the deadline and the steps never overlap.
struct Exchange : private NonCopyable {
  explicit Exchange(asio::io_context& context)
      : socket(context), deadline(context), lookup_done(context, asio::steady_timer::time_point::max()),
        link(std::make_shared<LookupLink>()) {
    link->exchange = this;
  }
  ~Exchange() {
    std::lock_guard lock(link->mutex);
    link->exchange = nullptr;
  }

  tcp::socket socket;
  asio::steady_timer deadline;
  asio::steady_timer lookup_done;  // cancelled when the lookup has answered
  std::shared_ptr<LookupLink> link;
  bool looked_up = false;
  error_code lookup_error;
  std::exception_ptr lookup_failure;
  tcp::resolver::results_type endpoints;
  bool expired = false;
  std::optional<HttpReply> reply;
};

// The most that the headers of one exchange's replies may hold together, the
// interim ones and the final one: Beast's own limit for one header.
constexpr std::size_t header_limit = 8 * 1024;

// Whether a reply of `status` is an interim one, which a final reply follows
// on the same connection (RFC 9110, 15.2). 101 Switching Protocols ends the
// HTTP exchange instead, so it is final here.
bool is_interim(unsigned status) { return status >= 100 && status <= 199 && status != 101; }

// Stops whatever step of `exchange` is under way; the step then ends with an error.
void give_up(Exchange& exchange) {
  exchange.expired = true;
  exchange.lookup_done.cancel();
  error_code ignored;
  exchange.socket.close(ignored);
}

// Looks `host` up with the system's resolver on a thread of its own and hands
// the answer to the exchange, if it still waits. The system's lookup cannot be
// interrupted, so the exchange does not wait for it past its deadline: the
// thread then ends on its own when the lookup does.
void start_lookup(Exchange& exchange, const std::string& host, const std::string& port) {
  std::thread([link = exchange.link, host, port] {
    asio::io_context own_context;
    tcp::resolver resolver(own_context);
    error_code error;
    tcp::resolver::results_type endpoints;
    std::exception_ptr failure;
    try {
      endpoints = resolver.resolve(host, port, tcp::resolver::numeric_service, error);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(link->mutex);
    if (!link->exchange) return;
    Exchange& exchange = *link->exchange;
    asio::post(exchange.lookup_done.get_executor(), [&exchange, error, endpoints, failure] {
      exchange.looked_up = true;
      exchange.lookup_error = error;
      exchange.endpoints = endpoints;
      exchange.lookup_failure = failure;
      exchange.lookup_done.cancel();
    });
  }).detach();
}

// Looks the host up, connects to the first address that accepts, sends the
// request and reads the reply into `exchange.reply`; leaves it empty on failure.
asio::awaitable<void> get(Exchange& exchange, const HttpUrl& url, std::size_t body_limit) {
  error_code error;
  auto on_error = asio::redirect_error(asio::use_awaitable, error);

  start_lookup(exchange, url.host, url.port);
  if (!exchange.looked_up) co_await exchange.lookup_done.async_wait(on_error);
  if (exchange.lookup_failure) std::rethrow_exception(exchange.lookup_failure);
  if (exchange.expired || exchange.lookup_error) co_return;
  co_await asio::async_connect(exchange.socket, exchange.endpoints, on_error);
  if (error) co_return;

  http::request<http::empty_body> request(http::verb::get, url.target, 11);
  request.set(http::field::host, url.authority);
  co_await http::async_write(exchange.socket, request, on_error);
  if (error) co_return;

  boost::beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  // The interim replies' headers count against the final one's limit: a
  // portal that sends them without end reaches it, or else the deadline.
  std::size_t header_room = header_limit;
  for (;;) {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(header_room));
    parser->body_limit(body_limit);
    // The header on its own first: Beast 1.74 loses the error of a Content-Length
    // over the limit when the header and the first body bytes are parsed in one go
    // (boostorg/beast#2183), and would then take the whole body.
    const std::size_t header_size = co_await http::async_read_header(exchange.socket, buffer, *parser, on_error);
    if (error) co_return;
    if (!is_interim(parser->get().result_int())) break;
    header_room -= std::min(header_size, header_room);
  }
  co_await http::async_read(exchange.socket, buffer, *parser, on_error);
  if (error) co_return;
  http::response<http::string_body> response = parser->release();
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
  exchange.deadline.async_wait([&exchange](error_code error) {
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
