/*
 * Sends real requests to test servers and checks both what the client hands back and what the
 * server recorded. A FaultServer plays scripted answers, such as held, cut-off or trickled ones,
 * while an nginx host serves the TLS and connection-count tests. A request goes either through
 * send(), which returns a Response or an Error, or through start(), which gives an Exchange read
 * piece by piece. The client's coroutines run on a Runtime, and block_on or a future carries their
 * result back to the test thread. Server-side counts are read after the client's result, and
 * hang-ups are polled for, since the server notices them later.
 */
#include "core/http/http_client.h"

#include <fcntl.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fault_server.h"
#include "tests/support/nginx_host.h"
#include "tests/support/support.h"
#include "tests/support/test_ca.h"

namespace launcher_core::http {
namespace {

using namespace std::chrono_literals;
using test_support::FaultServer;
using Connection = FaultServer::Connection;
using ServerRequest = FaultServer::Request;

// Keeps the order in which the request holds its headers, so comparing the result with a list also
// catches a header that is extra, missing, out of order or spelled in another case.
std::vector<std::string> header_names(const ServerRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  return names;
}

// GoogleTest builds a new fixture object for each test, so routes, request counts and pooled
// connections do not carry over from one test to the next.
class HttpClientTest : public ::testing::Test {
 protected:
  // no_proxy set to "*" makes libcurl ignore proxy settings from the environment, which could
  // otherwise route the requests away from the local server. It is set before the client exists.
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    auto made = Client::create(ClientSettings{.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use client
    // without checking it.
    ASSERT_TRUE(made) << made.error();
    client = *made;
  }

  // Blocks the test thread until the coroutine ends. The request is taken by value, so a caller
  // that passes a named Request keeps its own and can send it again or read its url afterwards.
  Expected<Response, Error> send(Request request) {
    return block_on(runtime.executor(), client->send(std::move(request)));
  }
  // Sets the URL alone; the other fields keep their defaults, so a test states just the settings
  // it is about.
  Request get(std::string_view path) {
    Request request;
    request.url = server.url(path);
    return request;
  }

  // Declared first and therefore destroyed last: the client and the server go while the executor
  // still exists.
  Runtime runtime{2, 1};
  FaultServer server;
  std::shared_ptr<Client> client;
};

TEST_F(HttpClientTest, SendsExactlyTheListedHeaders) {
  server.route("/h", [](const ServerRequest&, Connection& c) { c.send(200, {}, "ok"); });
  struct Case {
    std::string method;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"GET", {}, std::nullopt, {"Host", "User-Agent"}},
      {"POST", {{"Accept", "application/json"}}, std::nullopt, {"Host", "User-Agent", "Accept", "Content-Length"}},
      {"POST",
       {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
       std::string(2000, 'x'),
       {"Host", "User-Agent", "Accept", "Content-Type", "Content-Length"}},
      {"DELETE", {{"Authorization", "Bearer t"}, {"X-Empty", ""}}, std::nullopt,
       {"Host", "User-Agent", "Authorization", "X-Empty"}},
  };
  for (const auto& c : cases) {
    Request request = get("/h");
    request.method = c.method;
    request.headers = c.headers;
    request.body = c.body;
    auto response = send(request);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    // The requests go out one after another and this one has been answered, so the newest record
    // belongs to this case.
    const ServerRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(header_names(seen), c.expected) << c.method;
    EXPECT_EQ(seen.header("User-Agent"), "OlvaneTest/1");
    EXPECT_EQ(seen.body, c.body.value_or(""));
    for (const auto& h : c.headers) EXPECT_EQ(seen.header(h.name), h.value);
  }
}

TEST_F(HttpClientTest, RefusesHeaderValuesWithLineBreaksBeforeSending) {
  Request request = get("/h");
  // A bare line feed is enough to be refused: written out as it is, the value would end its line
  // and "Injected: yes" would become a header of its own. No route is needed, because the check
  // has to come before anything is sent.
  request.headers = {{"Authorization", "Bearer a\nInjected: yes"}};
  auto response = send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Invalid);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, GivesStatusHeadersAndRawBody) {
  server.route("/gz", [](const ServerRequest&, Connection& c) {
    c.send(503, {{"Content-Encoding", "gzip"}, {"set-auth-token", "abc"}}, "not really gzip");
  });
  // A 503 is still an answer, so it arrives as a Response and not as an Error. The body is no
  // valid gzip data, so an attempt to decode it could not give these 15 bytes. The header is
  // looked up in another letter case than the server sent.
  auto response = send(get("/gz"));
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "not really gzip");  // never decompressed
  EXPECT_EQ(response->header("Set-Auth-Token"), "abc");
  EXPECT_EQ(response->content_length(), 15u);
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAskedAndOnlyToHttp) {
  server.route("/from", [this](const ServerRequest&, Connection& c) {
    c.send(302, {{"Location", server.url("/to")}}, "moved");
  });
  server.route("/to", [](const ServerRequest&, Connection& c) { c.send(200, {}, "arrived"); });
  server.route("/elsewhere", [](const ServerRequest& r, Connection& c) {
    c.send(301, {{"Location", r.path == "/elsewhere" ? "file:///etc/passwd" : ""}}, "");
  });

  auto followed = send(get("/from"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");

  // With following switched off, the 302 itself is the result, with its own body and Location. The
  // request before this one leaves the setting at its default, which follows.
  Request kept = get("/from");
  kept.follow_redirects = false;
  auto not_followed = send(kept);
  ASSERT_TRUE(not_followed);
  EXPECT_EQ(not_followed->status, 302);
  EXPECT_EQ(not_followed->body, "moved");
  EXPECT_EQ(not_followed->header("location"), server.url("/to"));

  // A redirect to a file: URL fails the request; the caller gets neither the 301 nor the contents
  // of a local file.
  auto refused = send(get("/elsewhere"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Send);
}

TEST_F(HttpClientTest, CapsTheBodyByDeclaredLengthAndByCounting) {
  // Chunked answers have no Content-Length: the cap is found by counting.
  auto chunked = [](std::string body) {
    // The handler runs long after chunked() has returned, so it holds its own copy of the body.
    return [body](const ServerRequest&, Connection& c) {
      c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      // Each byte travels as a chunk of its own, "1", the byte, then a line end, so an 11-byte
      // body comes as 11 chunks and its total is nowhere announced. Starting from a std::string
      // makes + append the character.
      for (char byte : body) c.write(std::string("1\r\n") + byte + "\r\n");
      c.write("0\r\n\r\n");
    };
  };
  server.route("/declared", [](const ServerRequest&, Connection& c) { c.send(200, {}, std::string(11, 'd')); });
  server.route("/counted", chunked(std::string(11, 'c')));
  server.route("/exact", chunked(std::string(10, 'e')));
  // Both bodies are 11 bytes against a cap of 10, one byte too many, and must fail alike whichever
  // way the size becomes known.
  for (const char* path : {"/declared", "/counted"}) {
    Request request = get(path);
    request.max_body = 10;
    auto response = send(request);
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, ErrorKind::TooLarge) << path;
  }
  // The cap is inclusive: 10 bytes with max_body 10 pass.
  Request exact = get("/exact");
  exact.max_body = 10;
  auto response = send(exact);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, std::string(10, 'e'));
}

TEST_F(HttpClientTest, TimeOutsAndTransportFailuresAreTold) {
  // Sends 3 of the 10 promised bytes and goes quiet, so the gap between bytes is what ends the
  // request.
  server.route("/stall", [](const ServerRequest&, Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.hold();
  });
  // A byte every 20 ms keeps the transfer from ever looking stalled, yet the full 1000 bytes would
  // take at least 20 s. With a timeout of 300 ms the limit on the whole request must end it, after
  // about 15 bytes.
  server.route("/trickle", [](const ServerRequest&, Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    for (int i = 0; i < 1000 && c.pause(20ms); ++i) {
      if (!c.write("x")) return;
    }
  });
  // Closes after 9 of 100 bytes. The answer has begun by then, so the failure is Read and not
  // Send.
  server.route("/short", [](const ServerRequest&, Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
    c.close();
  });
  server.route("/silent", [](const ServerRequest&, Connection& c) { c.hold(); });

  Request stall = get("/stall");
  stall.stall_timeout = 200ms;
  Request trickle = get("/trickle");
  trickle.timeout = 300ms;
  // Far longer than the 300 ms above, so the stall limit cannot fire first and blur which of the
  // two limits is tested.
  trickle.stall_timeout = 10s;
  Request silent = get("/silent");
  silent.timeout = 200ms;
  Request refused;
  // Nothing listens on this port, so connecting fails and no request goes out.
  refused.url = "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/";

  const std::vector<std::pair<Request, ErrorKind>> cases = {
      {stall, ErrorKind::Stalled},
      {trickle, ErrorKind::TimedOut},
      {get("/short"), ErrorKind::Read},
      {silent, ErrorKind::TimedOut},
      {refused, ErrorKind::Send},
  };
  for (const auto& [request, kind] : cases) {
    auto response = send(request);
    ASSERT_FALSE(response) << request.url;
    EXPECT_EQ(response.error().kind, kind) << request.url << ": " << response.error().description;
    EXPECT_FALSE(response.error().description.empty());
  }
}

// The request carries no token of its own here; the cancel reaches the client only because
// with_cancel abandons the task that awaits it. The parameters are values, so the coroutine frame
// keeps the client alive while it is suspended.
Task<bool> send_racing(std::shared_ptr<Client> client, Request request, CancelToken token) {
  auto sent = client->send(std::move(request));
  auto result = co_await with_cancel(token, std::move(sent));
  co_return result.has_value();
}

// A request goes out once. A reused connection that dies before any answer
// fails the request; nothing sends it again on a new connection, since the
// server may have acted on it.
TEST_F(HttpClientTest, AReusedConnectionThatDiesBeforeAnswersFailsTheRequestWithoutResending) {
  server.route("/warm", [](const ServerRequest&, Connection& c) { c.send(200, {}, "ok"); });
  server.route("/drop", [](const ServerRequest&, Connection& c) { c.reset(); });
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    // libcurl can by itself repeat a request when a reused connection dies before the first byte
    // of an answer. Counting from here shows that: one send may raise the count by 1, from 0 to 1
    // for GET and from 1 to 2 for POST, and a silent repeat would raise it by 2.
    const std::size_t before = server.count("/drop");
    ASSERT_TRUE(send(get("/warm")));  // leaves a kept-alive connection to reuse
    Request request = get("/drop");
    request.method = method;
    if (request.method == "POST") request.body = R"({"email":"ada@example.com"})";
    auto result = send(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Send);
    EXPECT_EQ(result.error().description, "the connection closed before any answer");
    EXPECT_EQ(server.count("/drop"), before + 1);
  }
  // Redirects are answers: their next request is still sent.
  server.route("/moved", [this](const ServerRequest&, Connection& c) {
    c.send(302, {{"Location", server.url("/warm")}}, "");
  });
  ASSERT_TRUE(send(get("/moved")));
  // Two warm-up requests from the loop and the one the redirect led to make 3.
  EXPECT_EQ(server.count("/warm"), 3u);
}

TEST_F(HttpClientTest, CancellingDropsTheConnectionAtOnce) {
  server.route("/silent", [](const ServerRequest&, Connection& c) { c.hold(); });
  // The 50 ms give the request time to reach the server and be held there. The thread works on a
  // copy of the token, and firing a copy cancels whatever holds another copy of it.
  auto fire_soon = [](CancelToken token) {
    return std::thread([token] {
      std::this_thread::sleep_for(50ms);
      token.fire();
    });
  };

  // Through the request's own token.
  CancelToken token;
  Request request = get("/silent");
  request.cancel = token;
  std::thread firer = fire_soon(token);
  auto response = send(request);
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  firer.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Cancelled);

  // Through cancelling the task that awaits the request.
  CancelToken race;
  firer = fire_soon(race);
  EXPECT_FALSE(block_on(runtime.executor(), send_racing(client, get("/silent"), race)));
  firer.join();

  // Both connections were closed by the client, not left hanging.
  for (int i = 0; i < 500 && server.hangups() < 2; ++i) std::this_thread::sleep_for(10ms);
  // The server learns of a closed connection a little after the client drops it, hence the polling
  // for up to 500 times 10 ms, or 5 s. One hang-up is expected from each way of cancelling.
  EXPECT_EQ(server.hangups(), 2);
}

TEST(HttpClientRunTime, TheRunTimeMayGoUnderARequestInFlightWhileTheClientLivesOn) {
  // The client outlives the run time that awaits one of its requests: the
  // request is dropped with the run time's tasks, and the client's thread
  // must touch nothing of that run time afterwards, neither while it removes
  // the transfer nor when it stops (a sanitizer build reports what would).
  ::setenv("no_proxy", "*", 1);
  FaultServer server;
  server.route("/silent", [](const ServerRequest&, Connection& c) { c.hold(); });
  server.route("/ok", [](const ServerRequest&, Connection& c) { c.send(200, {}, "fine"); });
  auto made = Client::create(ClientSettings{.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<Client> client = *made;

  // Held by pointer so that it can be destroyed in the middle of the test, while its task still
  // awaits the answer.
  auto first = std::make_unique<Runtime>(2, 1);
  Request held;
  held.url = server.url("/silent");
  // The lambda object is gone once this statement ends, but the coroutine runs on. Client and
  // request are therefore parameters, which live in the coroutine frame; captures would dangle.
  spawn(first->executor(), [](std::shared_ptr<Client> c, Request r) -> Task<void> {
    (void)co_await c->send(std::move(r));
  }(client, held));
  // Destroying the run time proves something only if the request is truly in flight, so wait up to
  // 10 s for the server to have seen it.
  for (int i = 0; i < 1000 && server.count("/silent") == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.count("/silent"), 1u);
  first.reset();

  // The client still serves another run time, and the dropped request's
  // connection was closed.
  Runtime second{2, 1};
  Request fine;
  fine.url = server.url("/ok");
  auto response = block_on(second.executor(), client->send(fine));
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->body, "fine");
  for (int i = 0; i < 1000 && server.hangups() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(server.hangups(), 1);
  // Ends the client inside the test, after the run time it once served is gone and while the
  // server and the second run time still exist.
  client.reset();
}

// A failure comes back as text in place of the body, so the comparison in the test fails and its
// output names the step that went wrong.
Task<std::string> read_slowly(std::shared_ptr<Client> client, Request request) {
  auto started = co_await client->start(std::move(request));
  if (!started) co_return "start failed";
  Exchange exchange = std::move(*started);
  auto head = co_await exchange.head();
  if (!head) co_return "no head";
  std::string body;
  for (;;) {
    auto chunk = co_await exchange.next_chunk();
    if (!chunk) co_return "read failed: " + chunk.error().description;
    // A chunk has three outcomes: an error, an empty optional at the end of the body, or a piece
    // of data.
    if (!*chunk) break;
    body += **chunk;
    // Reading more slowly than the server sends makes data pile up between the client's thread and
    // this reader, which is the case under test.
    co_await sleep_for(1ms);
  }
  co_return body;
}

TEST_F(HttpClientTest, StreamsLargeBodiesToASlowReader) {
  const std::string big = test_support::pattern_bytes(6 << 20);
  server.route("/big", [&big](const ServerRequest&, Connection& c) { c.send(200, {}, big); });
  EXPECT_EQ(block_on(runtime.executor(), read_slowly(client, get("/big"))), big);

  std::size_t seen = 0;
  auto stopped = block_on(runtime.executor(), client->send(get("/big"), [&seen](std::string_view piece) {
    seen += piece.size();
    // Returning false stops the transfer: the piece that brings the sum to 1,000,000 bytes or more
    // ends it as Aborted, well before the 6,291,456 bytes of the whole body.
    return seen < 1000000;
  }));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
}

TEST_F(HttpClientTest, ABodyPastTheCapStillHandsOverEveryByteBeforeThePieceThatPassesIt) {
  // Pieces queued for a busy reader are joined into larger chunks; the piece
  // that passes max_body must not take the bytes before it down with it.
  const std::string big = test_support::pattern_bytes(4 << 20, 7);
  server.route("/big", [&big](const ServerRequest&, Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Cuts 4 MiB into 64 chunks of 64 KiB, each announced in hexadecimal as "10000". Writing stops
    // at the first failed write, which is expected once the client gives up at the cap.
    for (std::size_t at = 0; at < big.size(); at += 64 << 10) {
      const std::string_view piece = std::string_view(big).substr(at, 64 << 10);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (!c.write(size) || !c.write(piece) || !c.write("\r\n")) return;
    }
    c.write("0\r\n\r\n");
  });
  constexpr std::uint64_t cap = 2 << 20;
  // This coroutine may capture by reference, as the named lambda and the locals it uses outlive
  // the block_on that runs it. It returns the bytes read so far together with the failure, since
  // both are checked.
  auto read = [&]() -> Task<std::pair<std::string, std::optional<ErrorKind>>> {
    Request request = get("/big");
    request.max_body = cap;
    auto started = co_await client->start(std::move(request));
    if (!started) co_return std::pair{std::string(), std::optional(started.error().kind)};
    Exchange exchange = std::move(*started);
    std::string body;
    for (;;) {
      auto chunk = co_await exchange.next_chunk();
      if (!chunk) co_return std::pair{body, std::optional(chunk.error().kind)};
      if (!*chunk) co_return std::pair{body, std::optional<ErrorKind>()};
      body += **chunk;
      co_await sleep_for(5ms);
    }
  };
  auto [body, failure] = block_on(runtime.executor(), read());
  EXPECT_EQ(failure, ErrorKind::TooLarge);
  // With a cap of 2,097,152 bytes and pieces of at most 524,288, the body must end above 1,572,864
  // bytes and at or below the cap. Anything shorter means that bytes queued before the failing
  // piece were lost.
  EXPECT_LE(body.size(), cap);
  // libcurl hands over at most its 512 KiB receive buffer at a time.
  EXPECT_GT(body.size(), cap - (512 << 10));
  EXPECT_EQ(body, big.substr(0, body.size()));
}

std::set<int> descriptors_without_cloexec() {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    // fcntl gives -1 for a descriptor that was closed after the folder was listed; such an entry
    // is skipped.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
  }
  return fds;
}

TEST_F(HttpClientTest, OpensNoDescriptorThatAChildWouldInherit) {
  // What the test process was started with is not the client's doing.
  client.reset();
  // Taken while no client exists, so whatever the new client opens is missing from this set and
  // gets checked.
  const std::set<int> inherited = descriptors_without_cloexec();
  client = *Client::create(ClientSettings{.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
  std::atomic<bool> held{false};
  server.route("/held", [&held](const ServerRequest&, Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    // Set once the head is written, so the checker looks while a connection is open in the middle
    // of a body. The server's thread writes the flag and the checker reads it, hence the atomic.
    held = true;
    c.hold();
  });
  CancelToken token;
  Request request = get("/held");
  request.cancel = token;
  // send() below blocks the test thread until the request ends, so the check needs a thread of its
  // own, and firing the token at its end is what releases send(). The server runs in this same
  // process, so a connection it accepts after the snapshot is checked too.
  std::thread checker([&] {
    while (!held) std::this_thread::sleep_for(1ms);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      if (fd <= 2) continue;
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && inherited.count(fd) == 0) {
        std::error_code ignored;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "fd " << fd << " " << std::filesystem::read_symlink(entry.path(), ignored);
      }
    }
    token.fire();
  });
  auto response = send(request);
  checker.join();
  EXPECT_FALSE(response);
}

TEST(HttpsClient, TrustsOnlyTheConfiguredCa) {
  ::setenv("no_proxy", "*", 1);
  test_support::TempDir dir;
  test_support::TestCa ca(dir.path());
  test_support::TestCa other(dir.path());
  test_support::write_file(dir / "site" / "file.bin", "0123456789");
  test_support::NginxHost host(dir / "site", &ca);
  Runtime runtime(1, 1);

  // The two clients differ only in the CA they trust, so the different outcomes come from the
  // certificate check.
  auto trusting = Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = ca.ca_cert().string()});
  auto stranger = Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = other.ca_cert().string()});
  ASSERT_TRUE(trusting && stranger);

  Request request;
  request.url = host.url("file.bin");
  // Asks for the file from offset 4 to its end: of "0123456789" that is "456789", bytes 4 to 9 of
  // 10.
  request.headers = {{"Range", "bytes=4-"}};
  auto good = block_on(runtime.executor(), (*trusting)->send(request));
  ASSERT_TRUE(good) << good.error().description;
  EXPECT_EQ(good->status, 206);
  EXPECT_EQ(good->body, "456789");
  EXPECT_EQ(good->header("Content-Range"), "bytes 4-9/10");

  auto bad = block_on(runtime.executor(), (*stranger)->send(request));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Send);
  // Only the first client's request was logged: the second one failed before its request reached
  // the host.
  EXPECT_EQ(host.count("/file.bin"), 1u);
}

// Many requests at once to a host that takes few connections: every one is
// answered, over no more connections than the client keeps per host (reused
// over HTTP/1.1, shared as streams over HTTP/2).
TEST(HttpClientConnections, ManyRequestsAtOnceStayWithinTheConnectionsOfOneHost) {
  ::setenv("no_proxy", "*", 1);
  test_support::TempDir dir;
  test_support::TestCa ca(dir.path());
  constexpr int files = 300;
  for (int i = 0; i < files; ++i) {
    // Size and letter both depend on the number, so an answer given to the wrong request shows up.
    // File 27, for example, is 20,027 times the letter b.
    test_support::write_file(dir / "site" / ("file-" + std::to_string(i)), std::string(20000 + i, 'a' + i % 26));
  }
  for (const test_support::TestCa* tls : std::vector<const test_support::TestCa*>{nullptr, &ca}) {
    SCOPED_TRACE(tls ? "HTTPS" : "HTTP/1.1");
    // Room for the listening socket and the client's connections, and for
    // far fewer than one connection per request.
    test_support::NginxHost host(dir / "site", tls, test_support::NginxOptions{.worker_connections = max_connections_per_host + 4});
    Runtime runtime(4, 1);
    auto client = Client::create({.user_agent = "OlvaneTest/1",
                                  .only_trusted_ca_file = tls ? std::optional(ca.ca_cert().string()) : std::nullopt});
    ASSERT_TRUE(client) << client.error();
    // All 300 requests are started before the first result is awaited, which is what puts pressure
    // on the connection limit.
    std::vector<std::future<Expected<Response, Error>>> running;
    for (int i = 0; i < files; ++i) {
      Request request;
      request.url = host.url("file-" + std::to_string(i));
      request.timeout = 60s;
      // A strand for each request keeps the steps of one coroutine from overlapping, while
      // different requests still run side by side.
      running.push_back(asio::co_spawn(asio::make_strand(runtime.executor()), (*client)->send(std::move(request)),
                                       asio::use_future));
    }
    for (int i = 0; i < files; ++i) {
      auto response = running[i].get();
      ASSERT_TRUE(response) << "file " << i << ": " << response.error().description;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, std::string(20000 + i, 'a' + i % 26));
    }
    // Exactly one logged request per file also shows that none was quietly sent twice.
    EXPECT_EQ(host.total_requests(), static_cast<std::size_t>(files));
    EXPECT_LE(host.connections(), static_cast<std::size_t>(max_connections_per_host));
    if (tls) {
      for (const auto& record : host.access_log()) EXPECT_EQ(record.protocol, "HTTP/2.0");
    }
  }
}

// More requests to one origin than it gets turns at once: those past the
// turns wait without holding up another origin, one cancelled while it waits
// ends at once, and a stop ends the waiting ones with the running ones.
TEST(HttpClientTurns, RequestsPastAnOriginsTurnsWaitForThatOriginOnly) {
  ::setenv("no_proxy", "*", 1);
  FaultServer held;
  held.route("/held", [](const ServerRequest&, Connection& c) { c.hold(); });
  FaultServer other;
  other.route("/other", [](const ServerRequest&, Connection& c) { c.send(200, {}, "other"); });
  Runtime runtime(4, 1);
  auto client = Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
  ASSERT_TRUE(client) << client.error();
  auto start = [&](Request request) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), (*client)->send(std::move(request)), asio::use_future);
  };

  // Eight more than the origin has turns, so at least eight requests must wait. The last one
  // started carries a token of its own.
  constexpr std::size_t count = max_transfers_per_origin + 8;
  CancelToken last_token;
  std::vector<std::future<Expected<Response, Error>>> waiting;
  for (std::size_t i = 0; i < count; ++i) {
    Request request;
    request.url = held.url("/held");
    if (i + 1 == count) request.cancel = last_token;
    waiting.push_back(start(std::move(request)));
  }
  // The server holds every answer, so the turns of its origin stay taken.
  Request elsewhere;
  elsewhere.url = other.url("/other");
  auto answered = start(std::move(elsewhere));
  // If one queue served every origin, this request would wait behind answers that never come. The
  // limit of 30 s turns such a hang into a failed test.
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  auto response = answered.get();
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->body, "other");

  last_token.fire();
  ASSERT_EQ(waiting.back().wait_for(30s), std::future_status::ready);
  auto cancelled = waiting.back().get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
  // get() can be called once on a future, so the spent one is removed before the loop below waits
  // on the rest.
  waiting.pop_back();

  (*client)->stop();
  for (auto& request : waiting) {
    // None of these was ever answered, so becoming ready shows that stop() ended both the held
    // transfers and those still waiting for a turn.
    ASSERT_EQ(request.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(request.get());
  }
}

}  // namespace
}  // namespace launcher_core::http
