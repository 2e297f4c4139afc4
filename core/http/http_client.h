#pragma once
// The launcher's HTTP client: libcurl's multi interface driven on one thread
// of its own, awaited from tasks of the run time. One client is shared by the
// release store and the accounts client (one connection pool).
//
// Only http and https are spoken, redirects included; answers are never
// decompressed; servers are checked against the system's certificate store.
// A request is sent with exactly the headers it lists plus Host and the
// client's User-Agent: libcurl's own Accept, Expect and form Content-Type are
// never added.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/expected.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"

namespace launcher_core::http {

// Connections the client keeps open to one host at most. Requests past them
// wait for a free connection (HTTP/1.1, reused while the host keeps it open)
// or share one as streams (HTTP/2, where the host offers it), so any number
// of requests at once stays within what a server takes from one client.
inline constexpr long max_connections_per_host = 8;

// Transfers of one origin (scheme, host and port) handed to curl at once;
// later ones wait their turn in the order they were started. A request's
// time limits count from the moment curl begins it on a connection: the
// wait for its turn, and inside curl for one of the host's connections, is
// bounded by the request's token (or the awaiting task's cancellation)
// alone, so that a request queued behind long downloads does not fail
// unsent. With all of a
// refresh's 200 documents in flight, an HTTP/2 connection shares itself
// among every one of them and each body ends near the end of the whole;
// taken in turns, bodies end all along and their checks run while the rest
// arrive.
inline constexpr std::size_t max_transfers_per_origin = 32;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct ClientSettings {
  std::string user_agent;
  // Time to set up a connection (name look-up, TCP and TLS) unless a request
  // sets its own.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // For tests only: trust exactly the CA certificates in this PEM file and
  // nothing of the system's store.
  std::optional<std::string> only_trusted_ca_file;
};

struct Request {
  std::string method = "GET";  // GET, POST, DELETE, HEAD, PUT, ...
  std::string url;
  // Sent as listed, in order. Names and values are checked: a value holding a
  // line break or another control character (tab aside) fails the request
  // with ErrorKind::Invalid before anything is sent.
  std::vector<Header> headers;
  // A request body (a POST without one sends an empty body).
  std::optional<std::string> body;
  bool follow_redirects = true;  // at most 10, only to http and https
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Deadline of the whole exchange, from the moment curl begins the
  // transfer on a connection (one opened for it, its set-up included, or
  // one it reuses) to the last byte of the body.
  std::optional<std::chrono::milliseconds> timeout;
  // Deadline from sending the request (once its connection is set up, which
  // connect_timeout bounds) to the last byte of the body.
  std::optional<std::chrono::milliseconds> answer_timeout;
  // Longest wait for the answer head or for the next piece of the body,
  // once curl has begun the transfer on a connection.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // Largest body accepted: a Content-Length above it fails at the head, a
  // body that grows past it fails before the piece that would pass it.
  std::optional<std::uint64_t> max_body;
  // A body expected to be large (a game file): read from the connection in
  // pieces of up to 512 KiB instead of 16 KiB. The buffer is made afresh
  // for every transfer, which for a small answer costs more than it saves.
  bool large_body = false;
  // Fires to drop the request at once (ErrorKind::Cancelled).
  std::optional<CancelToken> cancel;
};

enum class ErrorKind : std::uint8_t {
  Invalid,    // the request cannot be built (bad header, method or URL)
  Send,       // no answer head: no connection, TLS failure, dropped before the head
  Read,       // the connection failed after the head, while reading the body
  TimedOut,   // the whole-request deadline passed
  Stalled,    // nothing arrived for the stall time-out
  TooLarge,   // the body is larger than max_body
  Cancelled,  // the token fired or the awaiting task was cancelled
  Aborted,    // the body callback asked to stop
};

struct Error {
  ErrorKind kind;
  std::string description;  // the transport's own words, for logs
};

// The head of the final answer (after followed redirects).
struct Head {
  int status = 0;
  std::vector<Header> headers;  // as received, in order

  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The Content-Length when the answer declares one (digits only).
  std::optional<std::uint64_t> content_length() const;
};

struct Response : Head {
  std::string body;
};

class Client;

// One request in flight. Dropping it (or abandon()) removes the transfer at
// once. Its waits run on the awaiting task and honour the request's token,
// time-outs and the task's own cancellation. It lives on the run time's side
// (a task's frame): the run time going drops it, and from then on the
// client's thread touches nothing of that run time, even while the client
// lives on.
class Exchange {
 public:
  Exchange(Exchange&&) noexcept;
  Exchange& operator=(Exchange&&) noexcept;
  ~Exchange();

  // Waits for the answer head. A Content-Length over max_body gives TooLarge.
  Task<Expected<Head, Error>> head();
  // Waits for the next piece of the body; nullopt at its end. Waits for the
  // head first when head() was not awaited.
  Task<Expected<std::optional<std::string>, Error>> next_chunk();
  // Removes the transfer now; later waits give Cancelled.
  void abandon();

  struct State;

 private:
  friend class Client;
  explicit Exchange(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class Client {
 public:
  // Builds the client and starts its thread, or gives the reason it cannot
  // be built (for example a broken TLS set-up).
  static Expected<std::shared_ptr<Client>, std::string> create(ClientSettings settings);
  // Stops the client's thread; requests still in flight fail.
  ~Client();
  // The same, now, while others still hold the client: later requests fail
  // with ErrorKind::Send. The run's stop calls it after the run time's
  // threads have ended and before the run time goes, so that no transfer
  // ends into an io_context being torn down. Calling it again does nothing.
  void stop();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts a request; the exchange's waits give its answer.
  Task<Expected<Exchange, Error>> start(Request request);

  // Sends a request and reads the whole answer into Response::body, or hands
  // each piece of the body to on_body instead (called on the awaiting task;
  // returning false stops the transfer with ErrorKind::Aborted).
  Task<Expected<Response, Error>> send(Request request,
                                       std::function<bool(std::string_view)> on_body = nullptr);

  struct Engine;

 private:
  explicit Client(std::shared_ptr<Engine> engine);
  std::shared_ptr<Engine> engine_;
};

}  // namespace launcher_core::http
