#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// A reply to an HTTP request: its status code and its body.
struct HttpReply {
  unsigned status = 0;
  std::string body;
};

// One HTTP/1.1 GET of `url` ("http://host[:port]/path?query"), with no header
// but Host. The whole exchange (name lookup, connection, request, reply) must
// end within `time_limit`, and the body may hold at most `body_limit` bytes.
// Interim replies (1xx but 101) are passed over: the reply is the final one,
// and the headers of all of them together may hold at most 8 KiB.
// No reply when the URL is refused (see parse_http_url), the exchange fails,
// takes longer, or the body or the headers are larger.
std::optional<HttpReply> http_get(const std::string& url, std::chrono::steady_clock::duration time_limit,
                                  std::size_t body_limit);
