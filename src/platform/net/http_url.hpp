#pragma once

#include <optional>
#include <string>
#include <string_view>

// The pieces of an "http://" URL that a GET needs.
struct HttpUrl {
  std::string host;       // a name or an address, without the brackets of an IPv6 literal
  std::string port;       // decimal, "80" when the URL names none
  std::string authority;  // host and port as written in the URL, for the Host field
  std::string target;     // path and query as written, "/" for an empty path; no fragment
};

// Splits `url` into the pieces of an HTTP request. No URL for another scheme,
// user information, an empty host, a port outside 1 to 65535, or a character
// that cannot stand in a request line as it is (controls, blanks, non-ASCII).
std::optional<HttpUrl> parse_http_url(std::string_view url);
