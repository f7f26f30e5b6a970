#include "platform/net/http_url.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// A URL and the pieces it gives.
struct Split {
  const char* url;
  const char* host;
  const char* port;
  const char* authority;
  const char* target;
};

const Split accepted[] = {
    {"http://www.example.com/PortalX/portal.php?Action=getDateTime", "www.example.com", "80", "www.example.com",
     "/PortalX/portal.php?Action=getDateTime"},
    {"HTTP://Example.com", "Example.com", "80", "Example.com", "/"},
    {"http://example.com?Action=x", "example.com", "80", "example.com", "/?Action=x"},
    {"http://example.com/a#part", "example.com", "80", "example.com", "/a"},
    {"http://example.com/a?b=%20c#d?e", "example.com", "80", "example.com", "/a?b=%20c"},
    {"http://127.0.0.10:8080/x", "127.0.0.10", "8080", "127.0.0.10:8080", "/x"},
    {"http://example.com:00080/", "example.com", "80", "example.com:00080", "/"},
    {"http://example.com:/", "example.com", "80", "example.com:", "/"},
    {"http://[::1]/", "::1", "80", "[::1]", "/"},
    {"http://[fe80::1]:65535/y", "fe80::1", "65535", "[fe80::1]:65535", "/y"},
};

const char* const refused[] = {
    "https://example.com/",
    "ftp://example.com/",
    "example.com/",
    "http://",
    "http:///path",
    "http://:80/",
    "http://example.com:0/",
    "http://example.com:65536/",
    "http://example.com:4294967376/",  // 2^32 + 80
    "http://example.com:8o/",
    "http://example.com:-1/",
    "http://user:secret@example.com/",
    "http://[::1/",
    "http://[::1]x/",
    "http://[]/",
    "http://::1/",
    "http://example.com/a b",
    "http://example.com/a\r\nHost: other",
    "http://example.com/a\tb",
    "http://example.com/\x7f",
    "http://example.com/s\xc3\xa9rie",
};

TEST(ParseHttpUrl, SplitsAnHttpUrl) {
  for (const Split& c : accepted) {
    std::optional<HttpUrl> url = parse_http_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->authority, c.authority) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

TEST(ParseHttpUrl, RefusesWhatItCannotSendAsItIs) {
  for (const char* url : refused) EXPECT_FALSE(parse_http_url(url)) << url;
}

}  // namespace
