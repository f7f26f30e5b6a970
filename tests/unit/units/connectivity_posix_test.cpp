// The concentrator's TCP probe against a listener of the test's own on the
// loopback address: which port texts it tries at all.

#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "Comunication.hpp"
#include "platform/base/unique_fd.hpp"

namespace {

TEST(ConcentratorConnectivity, APortPastSixteenBitsIsNotTheListenersWhateverItsLowBits) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_TRUE(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::int64_t port = ntohs(address.sin_port);
  // Whether a connection reached the listener since the last call, waiting
  // up to `milliseconds` for one.
  const auto connected = [&](int milliseconds) {
    pollfd waiting{listener.get(), POLLIN, 0};
    if (::poll(&waiting, 1, milliseconds) != 1) return false;
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    return static_cast<bool>(accepted);
  };

  EXPECT_TRUE(test_concentrator_connectivity("127.0.0.1", std::to_string(port)));
  EXPECT_TRUE(connected(5000));
  // Numbers whose low 16 or 32 bits are the listener's port: no attempt at all.
  for (const std::int64_t number : {port + (std::int64_t{1} << 16), port + (std::int64_t{1} << 31),
                                    port + (std::int64_t{1} << 32), port + (std::int64_t{5} << 32),
                                    port - (std::int64_t{1} << 32)}) {
    EXPECT_FALSE(test_concentrator_connectivity("127.0.0.1", std::to_string(number))) << number;
    EXPECT_FALSE(connected(100)) << number;
  }
  // Past 64 bits: no number.
  EXPECT_FALSE(test_concentrator_connectivity("127.0.0.1", "99999999999999999999"));
  EXPECT_FALSE(connected(100));
}

}  // namespace
