#include "platform/net/http_url.hpp"

#include <algorithm>
#include <cctype>

namespace {

// Whether `text` begins with `prefix`, letter case aside (schemes are case-insensitive).
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Whether `c` may be written into a request line unchanged.
bool fits_request_line(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7f;
}

// `text` as a TCP port number, when it is one.
std::optional<std::string> port_text(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return std::to_string(value);
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!starts_with_nocase(url, scheme)) return std::nullopt;
  if (!std::all_of(url.begin(), url.end(), fits_request_line)) return std::nullopt;
  url.remove_prefix(scheme.size());

  const std::size_t authority_end = std::min(url.find_first_of("/?#"), url.size());
  HttpUrl parts;
  parts.authority = std::string(url.substr(0, authority_end));
  std::string_view rest = url.substr(authority_end);
  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  // An empty path is "/"; a query may follow the authority directly.
  if (rest.empty() || rest.front() != '/') parts.target.push_back('/');
  parts.target.append(rest);

  // The installer sends no credentials, so a URL that carries some is refused.
  std::string_view authority = parts.authority;
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // Only a bracketed IPv6 literal may hold a colon.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  parts.host = std::string(host);

  if (port.empty()) {
    parts.port = "80";
  } else {
    std::optional<std::string> number = port_text(port);
    if (!number) return std::nullopt;
    parts.port = *number;
  }
  return parts;
}
