#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "launcher/shell/instance.h"
#include "tests/support/support.h"

namespace olvane_launcher {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Local clients that each keep a connection to the port open without
// sending anything, and open it again as soon as it is closed.
class IdleFlood {
 public:
  IdleFlood(std::uint16_t port, int connections) : target_(asio::ip::address_v4::loopback(), port) {
    for (int i = 0; i < connections; ++i) {
      clients_.push_back(std::make_shared<Client>(io_));
      open(clients_.back());
    }
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IdleFlood() {
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  // Connections made so far, reopened ones included.
  long made() const { return made_.load(); }

 private:
  struct Client {
    explicit Client(asio::io_context& io) : socket(io), pause(io) {}
    tcp::socket socket;
    asio::steady_timer pause;
    std::array<char, 1> byte{};
  };

  void open(std::shared_ptr<Client> client) {
    client->socket.async_connect(target_, [this, client](boost::system::error_code error) {
      if (error) {
        boost::system::error_code ignored;
        client->socket.close(ignored);
        client->pause.expires_after(10ms);
        client->pause.async_wait([this, client](boost::system::error_code) { open(client); });
        return;
      }
      made_.fetch_add(1);
      // Waits, idle, until the other side closes; then comes back.
      client->socket.async_read_some(asio::buffer(client->byte), [this, client](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        client->socket.close(ignored);
        open(client);
      });
    });
  }

  asio::io_context io_;
  tcp::endpoint target_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::vector<std::thread> threads_;
  std::atomic<long> made_{0};
};

// Room for the flood's descriptors and the listener's in this one process.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = 8192;
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// With 1,000 idle local connections kept up, each opened again as soon as
// it is closed, a second start still brings the first launcher's window
// forward: the listener reads every connection, and a new one is never
// kept waiting behind idle ones. The time it takes is printed; the wait
// allowed here only leaves room for a loaded machine.
TEST(InstanceFlood, IdleConnectionsKeptUpDoNotSilenceASecondStart) {
  raise_descriptor_limit();
  test_support::TempDir data;
  auto first_claim = claim_instance(data.path(), false);
  ASSERT_TRUE(first_claim) << first_claim.error().message;
  auto& first = std::get<FirstLauncher>(*first_claim);
  const std::uint16_t port = *parse_port_text(test_support::read_file(data.path() / instance_port_name));

  constexpr int idle = 1000;
  IdleFlood flood(port, idle);
  // Every client connected, and the listener has closed and seen reopened
  // a good share of them (its time-out for the four bytes is 1 s).
  ASSERT_TRUE(test_support::eventually([&] { return flood.made() >= 2 * idle; }, 60s)) << flood.made();

  const auto begin = std::chrono::steady_clock::now();
  auto second = claim_instance(data.path(), false);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<OtherLauncher>(*second));
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() - begin < 30s) {
    shown = first.show_rx.try_receive().has_value();
    if (!shown) std::this_thread::sleep_for(1ms);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_TRUE(shown) << "no wake-up within 30 s";
  std::printf("second start under %d idle connections kept up: window told to show after %lld ms\n", idle,
              static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace olvane_launcher
