#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

// What another program gets when it binds (no SO_REUSEADDR) or connects to
// the port: the errno of each, 0 for success.
std::pair<int, int> try_port(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const int binder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int bound = ::bind(binder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(binder);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(client);
  return {bound, connected};
}

// The port the tests use for "nothing answers there" stays taken for the
// whole test program, so that no other program on a busy machine can start
// listening on it; and every connection to it is refused.
TEST(ClosedPort, StaysTakenAndRefusesEveryConnection) {
  const int port = test_support::closed_port();
  EXPECT_EQ(test_support::closed_port(), port);
  for (int i = 0; i < 2; ++i) {
    const auto [bound, connected] = try_port(port);
    EXPECT_EQ(bound, EADDRINUSE);
    EXPECT_EQ(connected, ECONNREFUSED);
  }
}

}  // namespace
