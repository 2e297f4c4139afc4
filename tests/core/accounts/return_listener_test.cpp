#include "core/accounts/return_listener.h"

#include <cstdio>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "core/runtime/runtime.h"

namespace launcher_core::accounts {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

}  // namespace

void PrintTo(const BrowserReturn& value, std::ostream* out) { *out << "{" << value.flow << ", " << value.proof << "}"; }

namespace {

const std::string kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><title>Olvane Launcher</title></head><body "
    "style=\"font:18px system-ui,sans-serif;background:#0e1014;color:#ece9e4;max-width:28em;margin:20vh "
    "auto;padding:0 1em\"><h1 style=\"font-size:1.4em\">Back to the Olvane Launcher</h1><p>You can close "
    "this tab and go back to the launcher.</p></body></html>";

std::string answer_head(const std::string& status, std::size_t length) {
  return "HTTP/1.1 " + status +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(length) +
         "\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\n"
         "\r\n";
}

const std::string kOk = answer_head("200 OK", 419) + kPage;
const std::string kDroppedPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><title>Olvane Launcher</title></head><body "
    "style=\"font:18px system-ui,sans-serif;background:#0e1014;color:#ece9e4;max-width:28em;margin:20vh "
    "auto;padding:0 1em\"><h1 style=\"font-size:1.4em\">The sign-in did not reach the Olvane Launcher</h1><p>This "
    "page was not opened at the launcher's own address. Go back to the launcher and sign in again.</p></body></html>";
const std::string kDropped = answer_head("400 Bad Request", kDroppedPage.size()) + kDroppedPage;
const std::string kNotFound = answer_head("404 Not Found", 9) + "Not found";

const std::string kFlow = "Flow42abc";
const std::string kProof = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";  // 43 characters

std::string return_target(const std::string& flow, const std::string& proof) {
  return "/olvane-return?flow=" + flow + "&proof=" + proof;
}

class ReturnListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kProof.size(), 43u);
    ASSERT_EQ(kPage.size(), 419u);
    start({});
  }

  void TearDown() override {
    listener_.reset();
    runtime_.shutdown();
  }

  void start(ReturnListenerOptions options) {
    listener_.reset();
    options.offered = [this](bool) {
      std::lock_guard lock(offers_mutex_);
      ++offers_;
      offers_changed_.notify_all();
    };
    auto started = block_on(runtime_.executor(), start_return_listener(std::move(options)));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    listener_.emplace(std::move(*started));
    ASSERT_NE(listener_->port(), 0);
  }

  // Sends the bytes, then reads until the listener closes; what came back.
  std::string exchange(const std::string& request) {
    asio::io_context client;
    tcp::socket socket(client);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), listener_->port()));
    boost::system::error_code error;
    if (!request.empty()) asio::write(socket, asio::buffer(request), error);
    std::string answer;
    asio::read(socket, asio::dynamic_buffer(answer), error);  // ends at EOF or reset
    return answer;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(listener_->port()); }
  std::string get(const std::string& target) {
    return exchange("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  }

  // The next return handed over; fails the test after a generous wait.
  BrowserReturn next() {
    auto waiting = asio::co_spawn(runtime_.executor(), listener_->next_return(), asio::use_future);
    if (waiting.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no return was handed over";
      return {};
    }
    return waiting.get().value_or(BrowserReturn{});
  }

  // Nothing was handed over before this valid return: it is the next one out.
  void expect_next_is_only(const std::string& flow) {
    ASSERT_EQ(get(return_target(flow, kProof)), kOk);
    EXPECT_EQ(next(), (BrowserReturn{flow, kProof}));
  }

  // Waits until the connection tasks have offered this many returns in all.
  void wait_for_offers(int count) {
    std::unique_lock lock(offers_mutex_);
    EXPECT_TRUE(offers_changed_.wait_for(lock, std::chrono::seconds(20), [&] { return offers_ >= count; }));
  }

  Runtime runtime_{2, 1};
  std::mutex offers_mutex_;
  std::condition_variable offers_changed_;
  int offers_ = 0;
  std::optional<ReturnListener> listener_;
};

TEST_F(ReturnListenerTest, ValidReturnIsAnsweredAndHandedOver) {
  EXPECT_EQ(get(return_target(kFlow, kProof)), kOk);
  EXPECT_EQ(next(), (BrowserReturn{kFlow, kProof}));
}

TEST_F(ReturnListenerTest, AnswerChoice) {
  struct Case {
    std::string request;
    const std::string& answer;
  };
  const std::string valid = return_target(kFlow, kProof);
  const Case cases[] = {
      {"POST " + valid + " HTTP/1.1\r\n\r\n", kOk},
      {"GET " + valid + "\r\n\r\n", kOk},                       // no version
      {"GET /olvane-return HTTP/1.1\r\n\r\n", kOk},             // no query
      {"GET /olvane-return?x=1 HTTP/1.1\r\n\r\n", kOk},
      {"GET /olvane-return/ HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /other HTTP/1.1\r\n\r\n", kNotFound},
      {"GET  " + valid + " HTTP/1.1\r\n\r\n", kNotFound},       // two spaces: empty target
      {"GET\r\n\r\n", kNotFound},                               // one part
      {"\r\n\r\n", kNotFound},
      {"GET /olvane-return HTTP/1.1\n\n", kOk},                 // LF LF ends the head too
      {"GET " + valid + " HTTP/1.1 extra\r\n\r\n", kOk},        // four parts: raw path decides
      {"GET /olvane-return\xff HTTP/1.1\r\n\r\n", kNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c.request), c.answer) << c.request;
  }
  expect_next_is_only("After1");
}

TEST_F(ReturnListenerTest, MalformedReturnsAreNotHandedOver) {
  const std::string flow129(129, 'a');
  const std::string targets[] = {
      return_target(flow129, kProof),
      return_target("Flow-1", kProof),
      return_target("", kProof),
      return_target(kFlow, kProof.substr(0, 42)),
      return_target(kFlow, kProof + "a"),
      return_target(kFlow, kProof.substr(0, 42) + "="),
      "/olvane-return?flow=" + kFlow,
      "/olvane-return?proof=" + kProof,
      "/olvane-return?flow=bad-one&flow=" + kFlow + "&proof=" + kProof,  // only the first flow counts
  };
  for (const std::string& target : targets) {
    EXPECT_EQ(get(target), kOk) << target;
  }
  expect_next_is_only("After2");
}

// Only a request that names this listener as its host hands over a return:
// one that reaches it under another name (DNS rebinding) goes nowhere, and
// its page says that the sign-in did not get through rather than that it
// did.
TEST_F(ReturnListenerTest, ReturnsMustNameThisListenerAsHost) {
  const std::string target = return_target(kFlow, kProof);
  const std::string port = std::to_string(listener_->port());
  const std::string refused_hosts[] = {
      "",                                                  // no Host header
      "Host: evil.example:" + port + "\r\n",             // another name
      "Host: localhost:" + port + "\r\n",                // not the address the flow named
      "Host: 127.0.0.1\r\n",                              // no port
      "Host: 127.0.0.1:1" + port + "\r\n",                // another port
      "Host: " + host() + "\r\nHost: evil.example\r\n",  // two of them
  };
  for (const std::string& header : refused_hosts) {
    EXPECT_EQ(exchange("GET " + target + " HTTP/1.1\r\n" + header + "\r\n"), kDropped) << header;
  }
  // Letter case of the name and blanks around the value do not matter.
  EXPECT_EQ(exchange("GET " + target + " HTTP/1.1\r\nhOsT:  " + host() + " \r\n\r\n"), kOk);
  EXPECT_EQ(next(), (BrowserReturn{kFlow, kProof}));
  EXPECT_FALSE(listener_->try_next_return());
}

TEST_F(ReturnListenerTest, TargetsAreReadAsUrls) {
  // Escaped keys, later duplicates, dot segments and other pairs.
  EXPECT_EQ(get("/olvane-return?%66low=" + kFlow + "&proof=" + kProof), kOk);
  EXPECT_EQ(next(), (BrowserReturn{kFlow, kProof}));
  EXPECT_EQ(get("/olvane-return?a=b&proof=" + kProof + "&flow=F2&flow=F3&proof=x"), kOk);
  EXPECT_EQ(next(), (BrowserReturn{"F2", kProof}));
  EXPECT_EQ(get("/x/../olvane-return?flow=F4&proof=" + kProof), kOk);
  EXPECT_EQ(next(), (BrowserReturn{"F4", kProof}));
  EXPECT_EQ(get("/%2e/olvane-return?flow=F5&proof=" + kProof), kOk);
  EXPECT_EQ(next(), (BrowserReturn{"F5", kProof}));
  // Without a return, only the raw path chooses between the page and "Not found".
  EXPECT_EQ(exchange("POST /x/../olvane-return?flow=F6&proof=" + kProof + " HTTP/1.1\r\n\r\n"), kNotFound);
  EXPECT_EQ(get("/x/../olvane-return"), kNotFound);
  expect_next_is_only("After5");
}

TEST_F(ReturnListenerTest, HeadLimit) {
  // Exactly 8,192 bytes with the blank line at the end: answered.
  std::string head = "GET /olvane-return HTTP/1.1\r\nX-Fill: ";
  head += std::string(8192 - head.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 8192u);
  EXPECT_EQ(exchange(head), kOk);
  // One byte more, the blank line in the last read: no answer.
  std::string over = "GET /olvane-return HTTP/1.1\r\nX-Fill: ";
  over += std::string(8193 - over.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(exchange(over), "");
  // More than 8,192 bytes and never a blank line: no answer.
  EXPECT_EQ(exchange(std::string(9000, 'a')), "");
}

TEST_F(ReturnListenerTest, SilentAndEarlyClosingClientsGetNoAnswer) {
  ReturnListenerOptions short_limit;
  short_limit.connection_limit = std::chrono::milliseconds(200);
  start(std::move(short_limit));
  EXPECT_EQ(exchange(""), "");
  EXPECT_EQ(exchange("GET " + return_target(kFlow, kProof) + " HTTP/1.1\r\n"), "");  // head never ends
  {
    asio::io_context client;
    tcp::socket socket(client);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), listener_->port()));
    asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    socket.shutdown(tcp::socket::shutdown_send);
    std::string answer;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(answer), error);
    EXPECT_EQ(answer, "");
  }
  expect_next_is_only("After3");
}

TEST_F(ReturnListenerTest, EightReturnsWaitAndFurtherOnesAreDropped) {
  std::vector<BrowserReturn> sent;
  for (int i = 0; i < 9; ++i) {
    sent.push_back({"Flow" + std::to_string(i), kProof});
    ASSERT_EQ(get(return_target(sent.back().flow, kProof)), kOk);
    wait_for_offers(i + 1);
  }
  std::vector<BrowserReturn> received;
  for (int i = 0; i < 8; ++i) received.push_back(next());
  // In the order offered; the ninth found no room.
  EXPECT_EQ(received, std::vector<BrowserReturn>(sent.begin(), sent.begin() + 8));
  expect_next_is_only("After4");
}

Task<int> wait_then_race(ReturnListener& listener) {
  using namespace asio::experimental::awaitable_operators;
  auto raced = co_await (listener.next_return() || sleep_for(std::chrono::milliseconds(20)));
  co_return static_cast<int>(raced.index());
}

TEST_F(ReturnListenerTest, AbandonedWaitLosesNoReturn) {
  // The browser sign-in races the returns with its poll timer.
  EXPECT_EQ(block_on(runtime_.executor(), wait_then_race(*listener_)), 1);
  expect_next_is_only("After6");
}

TEST_F(ReturnListenerTest, DroppingTheListenerClosesThePort) {
  const std::uint16_t port = listener_->port();
  listener_.reset();
  asio::io_context client;
  boost::system::error_code error;
  // The port closes once the listener's task has seen the drop; room for a
  // loaded machine.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!error && std::chrono::steady_clock::now() < give_up) {
    tcp::socket socket(client);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (!error) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Refused, as a rule; a port the system has already handed to another
  // program's connection can answer otherwise, but never by accepting.
  EXPECT_TRUE(error) << "the port still accepts";
  if (error != asio::error::connection_refused) std::printf("connecting gave: %s\n", error.message().c_str());
}

}  // namespace
}  // namespace launcher_core::accounts
