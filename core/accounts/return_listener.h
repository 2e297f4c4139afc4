#pragma once
// The loopback page that the browser comes back to after a sign-in with a
// provider. It listens on 127.0.0.1 at a port of the system's choosing, answers
// every complete request with one fixed page (or "Not found"), and hands the
// flow id and proof found in a well-formed return address to its owner. It
// decides nothing about the sign-in: the accounts host checks the proof
// together with the flow's code verifier.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "core/common/expected.h"

namespace launcher_core::accounts {

// What one return brings back: `flow` is 1 to 128 of A-Z, a-z, 0-9; `proof` is
// exactly 43 of A-Z, a-z, 0-9, "-", "_".
struct BrowserReturn {
  std::string flow;
  std::string proof;
  bool operator==(const BrowserReturn&) const = default;
};

// The return found in a request target ("/olvane-return?flow=..&proof=.."), or
// nothing when the target is not a well-formed return.
std::optional<BrowserReturn> parse_return_target(std::string_view target);

struct ReturnListenerOptions {
  // The whole exchange of one connection, from its first read to its close.
  std::chrono::steady_clock::duration connection_limit = std::chrono::seconds(5);
  // Told after every offer of a return, with whether it found room. For tests.
  std::function<void(bool kept)> offered;
};

// The handle the browser sign-in owns while its flow runs. Dropping it stops
// the accept task (the listening socket closes) and closes the returns end;
// connection tasks still running end within their limit, and what they offer
// after that is dropped.
class ReturnListener {
 public:
  struct State;

  explicit ReturnListener(std::shared_ptr<State> state);
  ReturnListener(ReturnListener&&) noexcept;
  ReturnListener& operator=(ReturnListener&&) noexcept;
  ReturnListener(const ReturnListener&) = delete;
  ReturnListener& operator=(const ReturnListener&) = delete;
  ~ReturnListener();

  // The bound port on 127.0.0.1.
  std::uint16_t port() const;

  // Waits for the next return, in the order the connections offered them
  // (at most 8 wait; further ones are dropped). Nothing once closed. When the
  // awaiting task is cancelled (for example by `||`) the wait ends with
  // boost::system::system_error and no return is lost.
  boost::asio::awaitable<std::optional<BrowserReturn>> next_return();

  // A waiting return, without waiting.
  std::optional<BrowserReturn> try_next_return();

 private:
  void stop();
  std::shared_ptr<State> state_;
};

// Binds 127.0.0.1 at port 0, makes the hand-over channel (room for 8) and
// spawns the accept task on the awaiting task's executor. Fails with the I/O
// error of the bind or of reading the bound address; nothing is spawned then.
boost::asio::awaitable<Expected<ReturnListener, std::error_code>> start_return_listener(
    ReturnListenerOptions options = {});

}  // namespace launcher_core::accounts
