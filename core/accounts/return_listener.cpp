/*
 * Receives a browser's sign-in return over HTTP on a loopback port and queues it in a bounded
 * channel. start_return_listener opens the port and spawns the accept loop, which gives each
 * connection a strand and a coroutine of its own; that coroutine reads one request head, answers
 * with a fixed page and passes on the flow and proof it found. The owner takes them with
 * next_return or try_next_return. The accept loop shares State with the ReturnListener, while
 * connections hold just the channel and the options, so one already begun can finish after stop().
 */
#include "core/accounts/return_listener.h"

#include "core/common/ascii.h"
#include "core/runtime/channel.h"
#include "core/unicode/unicode.h"
#include "core/url/url.h"
#include "platform/inherit.h"

#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace launcher_core::accounts {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using ReturnChannel = Channel<BrowserReturn>;

namespace {

// Errors come back as the first value of the awaited tuple instead of as exceptions, so each await
// decides for itself whether to look at them.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadStep = 1024;
constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kWaitingReturns = 8;
constexpr std::string_view kReturnPath = "/olvane-return";

constexpr std::string_view kReturnPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<title>Olvane Launcher</title></head>"
    "<body style=\"font:18px system-ui,sans-serif;background:#0e1014;color:#ece9e4;max-width:28em;"
    "margin:20vh auto;padding:0 1em\">"
    "<h1 style=\"font-size:1.4em\">Back to the Olvane Launcher</h1>"
    "<p>You can close this tab and go back to the launcher.</p></body></html>";
// A well-formed return that is dropped because it did not name this
// listener as its host: the sign-in it carries will not go on, so the page
// says so instead of telling the user to go back to a launcher that waits.
constexpr std::string_view kDroppedPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<title>Olvane Launcher</title></head>"
    "<body style=\"font:18px system-ui,sans-serif;background:#0e1014;color:#ece9e4;max-width:28em;"
    "margin:20vh auto;padding:0 1em\">"
    "<h1 style=\"font-size:1.4em\">The sign-in did not reach the Olvane Launcher</h1>"
    "<p>This page was not opened at the launcher's own address. Go back to the launcher and sign in "
    "again.</p></body></html>";
constexpr std::string_view kNotFound = "Not found";
// Pins the length of the page, so an edit of its text must change this number too. The
// Content-Length sent is taken from the body itself and does not depend on it.
static_assert(kReturnPage.size() == 419);

enum class Answer { page, dropped, not_found };

// The whole answer: the page, the page of a dropped return or "Not found",
// with the same head lines.
std::string return_answer(Answer which) {
  const std::string_view body = which == Answer::page      ? kReturnPage
                                : which == Answer::dropped ? kDroppedPage
                                                           : kNotFound;
  std::string answer = which == Answer::page      ? "HTTP/1.1 200 OK\r\n"
                       : which == Answer::dropped ? "HTTP/1.1 400 Bad Request\r\n"
                                                  : "HTTP/1.1 404 Not Found\r\n";
  answer += "Content-Type: text/html; charset=utf-8\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // The request's URL carries the flow and the proof, hence no caching and no referrer. The policy
  // refuses scripts and outside content; 'unsafe-inline' is needed for the style attributes in the
  // pages. Each connection serves one request.
  answer +=
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n"
      "\r\n";
  answer += body;
  return answer;
}

bool is_flow_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

bool is_return_proof(std::string_view text) {
  if (text.size() != 43) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Each single space separates, so two in a row give an empty part: "GET  /x HTTP/1.1" yields four
// parts and fails the check for three in exchange. The parts are views into the given line, which
// must outlive them.
std::vector<std::string_view> split_on_spaces(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      parts.push_back(line.substr(start));
      return parts;
    }
    parts.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

// Accepts bare line feeds as well as CRLF line ends.
bool head_is_complete(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the head holds exactly one Host header and it names this listener:
// 127.0.0.1 and its port. A page of another site that reaches the port under
// a name of its own (DNS rebinding) cannot hand over a return then.
bool names_this_listener(std::string_view head, std::uint16_t port) {
  const std::string wanted = "127.0.0.1:" + std::to_string(port);
  int hosts = 0;
  bool matches = false;
  // Starts at the first line feed, so the request line itself is skipped.
  std::size_t start = head.find('\n');
  while (start != std::string_view::npos) {
    ++start;
    const std::size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // The colon must directly follow a four-letter name, so "Host : x" is not counted as a Host
    // header.
    if (colon == 4) {
      std::string name;
      for (char c : line.substr(0, 4)) name += ascii_lower(c);
      if (name == "host") {
        std::string_view value = line.substr(5);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        ++hosts;
        matches = value == wanted;
      }
    }
    start = end;
  }
  return hosts == 1 && matches;
}

// Reads one request head, answers it, closes the connection and gives back the
// return it carried, if any.
asio::awaitable<std::optional<BrowserReturn>> exchange(tcp::socket& socket, std::uint16_t port) {
  std::string head;
  std::array<char, kReadStep> chunk;
  for (;;) {
    auto [error, read] = co_await socket.async_read_some(asio::buffer(chunk), kAsTuple);
    // Here and at the size limit the exchange ends without an answer, and the caller closes the
    // socket.
    if (error || read == 0) co_return std::nullopt;
    // Checked before appending, so the head never grows past 8192 bytes; exactly 8192 is still
    // accepted. Bytes of a body that arrive in the same read count too.
    if (head.size() + read > kHeadLimit) co_return std::nullopt;
    head.append(chunk.data(), read);
    if (head_is_complete(head)) break;
  }

  std::string_view raw_line(head);
  raw_line = raw_line.substr(0, raw_line.find('\n'));
  if (!raw_line.empty() && raw_line.back() == '\r') raw_line.remove_suffix(1);
  // parts holds views into this decoded copy, so it must live until the last use of parts.
  const std::string line = unicode::utf8_decode_lossy(raw_line);
  const std::vector<std::string_view> parts = split_on_spaces(line);

  std::optional<BrowserReturn> kept;
  Answer which = Answer::not_found;
  if (parts.size() == 3 && parts[0] == "GET") {
    kept = parse_return_target(parts[1]);
    if (kept) which = Answer::page;
    // Tested only for a well-formed return, so the 400 page is never the answer to some other
    // stray request.
    if (kept && !names_this_listener(head, port)) {
      kept.reset();
      which = Answer::dropped;
    }
  }
  // The return path gets the normal page even when nothing can be kept: "GET
  // /olvane-return?flow=a1 HTTP/1.1" lacks a proof, so the user sees the 200 page while no return
  // is queued. A dropped return is already marked and keeps its 400.
  if (which == Answer::not_found && parts.size() >= 2 && parts[1].substr(0, parts[1].find('?')) == kReturnPath) {
    which = Answer::page;
  }

  const std::string answer = return_answer(which);
  // The result is not looked at: a browser that disconnects before it has the page has still
  // delivered its return.
  co_await asio::async_write(socket, asio::buffer(answer), kAsTuple);
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  co_return kept;
}

asio::awaitable<void> answer_return_request(tcp::socket socket, std::shared_ptr<ReturnChannel> returns,
                                            std::shared_ptr<const ReturnListenerOptions> options,
                                            std::uint16_t port) {
  using namespace asio::experimental::awaitable_operators;
  // One time limit covers both reading the request and writing the answer, so a silent or slow
  // peer cannot hold the connection open.
  asio::steady_timer deadline(socket.get_executor(), options->connection_limit);
  // Whichever side ends first cancels the other, and the await resumes once both have ended, so
  // exchange does not outlive the socket it refers to.
  auto outcome = co_await (exchange(socket, port) || deadline.async_wait(kAsTuple));
  error_code ignored;
  socket.close(ignored);
  // Index 1 means that the deadline came first; nothing is handed over then.
  if (outcome.index() != 0) co_return;
  if (auto& kept = std::get<0>(outcome)) {
    // Never waits: with 8 returns waiting, or the owner gone, this one is dropped.
    const bool room = returns->send(std::move(*kept));
    // Tells the owner's callback whether the channel took the return. It runs on the connection's
    // strand, not on the accept loop's.
    if (options->offered) options->offered(room);
  }
}

}  // namespace

// What the accept loop and the ReturnListener share. Members are initialised in the order
// declared, so strand must stay ahead of acceptor, which is built on it.
struct ReturnListener::State {
  State(asio::any_io_executor executor, ReturnListenerOptions given_options)
      : io(executor),
        strand(asio::make_strand(executor)),
        acceptor(strand),
        returns(std::make_shared<ReturnChannel>(executor, kWaitingReturns)),
        options(std::make_shared<const ReturnListenerOptions>(std::move(given_options))) {}

  // The plain executor, from which each connection gets a strand of its own.
  asio::any_io_executor io;
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<ReturnChannel> returns;
  std::shared_ptr<const ReturnListenerOptions> options;
  // Set before the accept loop is spawned and not changed afterwards, so the loop reads it without
  // a lock.
  std::uint16_t port = 0;
  // Atomic because stop() may set it outside the strand on which the loop reads it.
  std::atomic<bool> stopped{false};
};

namespace {

asio::awaitable<void> serve_return_listener(std::shared_ptr<ReturnListener::State> state) {
  asio::steady_timer pause(state->strand);
  while (!state->stopped.load()) {
    // The accepted socket is bound to this new strand, so its reads, writes and deadline never run
    // at the same time, while separate connections can run in parallel.
    auto executor = asio::make_strand(state->io);
    auto [error, socket] = co_await state->acceptor.async_accept(executor, kAsTuple);
    // Looked at again because stop() may have run during the wait; a socket accepted just then is
    // closed as it leaves scope.
    if (state->stopped.load()) break;
    if (!error) {
      platform::keep_out_of_children(socket.native_handle());
      asio::co_spawn(executor,
                     answer_return_request(std::move(socket), state->returns, state->options, state->port),
                     asio::detached);
      continue;
    }
    // Keeps a lasting accept error, such as running out of file descriptors, from turning the loop
    // into a busy spin.
    pause.expires_after(std::chrono::milliseconds(100));
    co_await pause.async_wait(kAsTuple);
  }
}

}  // namespace

ReturnListener::ReturnListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
ReturnListener::ReturnListener(ReturnListener&&) noexcept = default;
ReturnListener& ReturnListener::operator=(ReturnListener&& other) noexcept {
  if (this != &other) {
    // Ends the listener held so far before its state is replaced; otherwise its accept loop would
    // go on with no owner.
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
ReturnListener::~ReturnListener() { stop(); }

void ReturnListener::stop() {
  // Makes a second stop, or the destruction of a moved-from listener, do nothing.
  if (!state_) return;
  // Set before the close is posted, so that the accept it aborts finds the flag true and the loop
  // ends.
  state_->stopped.store(true);
  state_->returns->close();
  // The acceptor belongs to the accept task's strand; close it there.
  asio::post(state_->strand, [state = state_] {
    error_code ignored;
    state->acceptor.close(ignored);
  });
  state_.reset();
}

// Needs a listener that has been neither stopped nor moved from, as do next_return and
// try_next_return: each reads state_ unchecked.
std::uint16_t ReturnListener::port() const { return state_->port; }

asio::awaitable<std::optional<BrowserReturn>> ReturnListener::next_return() {
  // This copy keeps the channel alive during the wait even if the listener is stopped or destroyed
  // meanwhile. The body starts only when awaited, so the listener must still exist then.
  std::shared_ptr<ReturnChannel> returns = state_->returns;
  co_return co_await returns->receive();
}

std::optional<BrowserReturn> ReturnListener::try_next_return() {
  return state_->returns->try_receive();
}

asio::awaitable<Expected<ReturnListener, std::error_code>> start_return_listener(ReturnListenerOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<ReturnListener::State>(executor, std::move(options));
  error_code error;
  // Port 0 lets the system pick a free port, which is read back below with local_endpoint.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  state->acceptor.open(loopback.protocol(), error);
  if (!error) {
    // A failure here counts like a failed bind. The first error skips all later steps and is the
    // one returned.
    if (const std::error_code marked = platform::keep_out_of_children(state->acceptor.native_handle())) {
      error = error_code(marked);
    }
  }
  if (!error) state->acceptor.bind(loopback, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  tcp::endpoint bound;
  if (!error) bound = state->acceptor.local_endpoint(error);
  if (error) {
    error_code ignored;
    state->acceptor.close(ignored);
    co_return unexpected(static_cast<std::error_code>(error));
  }
  state->port = bound.port();
  asio::co_spawn(state->strand, serve_return_listener(state), asio::detached);
  co_return ReturnListener(std::move(state));
}

std::optional<BrowserReturn> parse_return_target(std::string_view target) {
  std::string text = "http://127.0.0.1";
  // The target holds only path and query, so a fixed scheme and host in front make it a full URL
  // that parse_url can read.
  text += target;
  std::optional<Url> url = parse_url(text);
  if (!url || url->path() != kReturnPath) return std::nullopt;
  std::optional<std::string> flow;
  std::optional<std::string> proof;
  if (url->query()) {
    for (auto& [name, value] : form_pairs(*url->query())) {
      // The first of a repeated name wins, even if it is unusable: "flow=&flow=a1" keeps the empty
      // value, and the whole target is then refused.
      if (name == "flow" && !flow) flow = std::move(value);
      if (name == "proof" && !proof) proof = std::move(value);
    }
  }
  if (!flow || !proof || !is_flow_id(*flow) || !is_return_proof(*proof)) return std::nullopt;
  return BrowserReturn{std::move(*flow), std::move(*proof)};
}

}  // namespace launcher_core::accounts
