#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/hash/hash.h"
#include "core/http/http_client.h"
#include "core/store/store.h"
#include "tests/support/fault_server.h"
#include "tests/support/support.h"

namespace launcher_core {
namespace {

using namespace std::chrono_literals;
using test_support::FaultServer;
using Connection = FaultServer::Connection;
using ServerRequest = FaultServer::Request;

// Starts `count` requests that have no limit of their own and whose answers
// the server holds; reads them to their end.
Task<bool> hold(std::shared_ptr<http::Client> client, std::string url, std::size_t count, std::promise<void>& started) {
  std::vector<http::Exchange> held;
  for (std::size_t i = 0; i < count; ++i) {
    http::Request request;
    request.url = url;
    auto exchange = co_await client->start(std::move(request));
    if (!exchange) break;
    held.push_back(std::move(*exchange));
  }
  started.set_value();
  bool all = held.size() == count;
  for (auto& exchange : held) {
    for (;;) {
      auto chunk = co_await exchange.next_chunk();
      if (!chunk) {
        all = false;
        break;
      }
      if (!*chunk) break;
    }
  }
  co_return all;
}

// Requests that wait longer than their limits, for their origin's turn or,
// over HTTP/1.1, inside curl for one of the host's connections, are still
// sent and succeed: each limit counts from the moment curl begins the
// transfer on a connection, while a request that then gets no answer still
// fails on its limit. The same for the release store's bounded GET and game
// file download, which take the limits of the store.
class QueuedRequests : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Waits, QueuedRequests,
                         ::testing::Values(http::max_transfers_per_origin, std::size_t(http::max_connections_per_host)),
                         [](const auto& info) {
                           return info.param == http::max_transfers_per_origin ? std::string("ForATurn")
                                                                               : std::string("ForAConnection");
                         });

TEST_P(QueuedRequests, WaitingDoesNotCountAgainstTheLimits) {
  ::setenv("no_proxy", "*", 1);
  constexpr auto limit = 2s;
  constexpr auto queued_for = 2 * limit;

  const std::string file = std::string(300'000, 'g') + "end";
  const std::string sha = sha256_hex(file);
  std::atomic<bool> released{false};
  FaultServer server;
  server.route("/held", [&released](const ServerRequest&, Connection& c) {
    while (!released.load() && c.pause(10ms)) {
    }
    c.send(200, {}, "held");
  });
  server.route("/quick", [](const ServerRequest&, Connection& c) { c.send(200, {}, "quick"); });
  server.route("/silent", [](const ServerRequest&, Connection& c) { c.hold(); });
  server.route("/catalog.json", [](const ServerRequest&, Connection& c) { c.send(200, {}, "{\"catalog\":1}"); });
  server.route("/objects/" + sha.substr(0, 2) + "/" + sha,
               [&file](const ServerRequest&, Connection& c) { c.send(200, {}, file); });

  Runtime runtime(4, 2);
  auto client = http::Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
  ASSERT_TRUE(client) << client.error();
  Store::Limits limits;
  limits.timeout = limit;
  limits.download_stall = limit;
  auto store = Store::create(server.url("/"), {}, *client, runtime.blocking_pool(), limits);
  ASSERT_TRUE(store) << store.error();
  test_support::TempDir dir;
  const auto part = dir / "file.part";

  std::promise<void> started;
  // Every turn of the origin taken, or every connection to its host.
  auto holders = asio::co_spawn(asio::make_strand(runtime.executor()),
                                hold(*client, server.url("/held"), GetParam(), started), asio::use_future);
  started.get_future().wait();

  auto spawn = [&](auto task) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future);
  };
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> timeout, answer_timeout, stall_timeout;
  };
  const Case cases[] = {
      {"whole-exchange limit", limit, {}, {}},
      {"answer limit", {}, limit, {}},
      {"stall limit", {}, {}, limit},
      {"every limit", limit, limit, limit},
  };
  std::vector<std::future<Expected<http::Response, http::Error>>> requests;
  for (const Case& c : cases) {
    http::Request request;
    request.url = server.url("/quick");
    request.timeout = c.timeout;
    request.answer_timeout = c.answer_timeout;
    request.stall_timeout = c.stall_timeout;
    requests.push_back(spawn((*client)->send(std::move(request))));
  }
  http::Request unanswered;
  unanswered.url = server.url("/silent");
  unanswered.timeout = limit;
  auto silent = spawn((*client)->send(std::move(unanswered)));
  auto catalog = spawn((*store)->get_bounded(*parse_url(server.url("/catalog.json"))));
  auto download = spawn((*store)->download_file(sha, file.size(), part, nullptr, CancelToken()));

  // Every turn or connection is taken and held, so nothing queued can end
  // meanwhile.
  ASSERT_TRUE(test_support::eventually([&] { return server.count("/held") == http::max_connections_per_host; }));
  std::this_thread::sleep_for(queued_for);
  EXPECT_EQ(server.count("/quick"), 0u);
  released.store(true);

  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_EQ(requests[i].wait_for(60s), std::future_status::ready) << cases[i].name;
    auto response = requests[i].get();
    ASSERT_TRUE(response) << cases[i].name << ": " << response.error().description;
    EXPECT_EQ(response->body, "quick") << cases[i].name;
  }
  ASSERT_EQ(catalog.wait_for(60s), std::future_status::ready);
  auto body = catalog.get();
  ASSERT_TRUE(body) << body.error().message;
  ASSERT_TRUE(*body);
  EXPECT_EQ(**body, "{\"catalog\":1}");
  ASSERT_EQ(download.wait_for(60s), std::future_status::ready);
  auto downloaded = download.get();
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(test_support::read_file(part), file);

  // The limits still run once a request is handed over.
  ASSERT_EQ(silent.wait_for(60s), std::future_status::ready);
  auto timed_out = silent.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, http::ErrorKind::TimedOut) << timed_out.error().description;

  ASSERT_EQ(holders.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(holders.get());
}

}  // namespace
}  // namespace launcher_core
