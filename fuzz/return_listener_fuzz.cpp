// The browser return page on 127.0.0.1: any bytes sent to it over a real
// connection end in one of its fixed answers (the page, the page of a return
// dropped for its Host, Not found) or a closed connection, and
// every return it hands on has the flow id and proof shapes the sign-in
// relies on. The listener runs once for the whole fuzzing run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/return_listener.h"
#include "core/runtime/runtime.h"
#include "fuzz/check.h"

namespace {

using namespace launcher_core;

bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void check_shape(const accounts::BrowserReturn& found) {
  bool flow_ok = !found.flow.empty() && found.flow.size() <= 128;
  for (char c : found.flow) flow_ok = flow_ok && alnum(c);
  bool proof_ok = found.proof.size() == 43;
  for (char c : found.proof) proof_ok = proof_ok && (alnum(c) || c == '-' || c == '_');
  olvane_fuzz::check(flow_ok && proof_ok, "a handed-on return has a flow id and a proof");
}

struct Listening {
  Runtime runtime{2, 1};
  std::optional<accounts::ReturnListener> listener;
  Listening() {
    auto started = block_on(runtime.executor(), accounts::start_return_listener());
    olvane_fuzz::check(started.has_value(), "the listener starts");
    listener.emplace(std::move(*started));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listening listening;
  while (auto earlier = listening.listener->try_next_return()) check_shape(*earlier);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  olvane_fuzz::check(fd >= 0, "a socket opens");
  timeval limit{10, 0};  // beyond the listener's own 5-second limit per connection
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listening.listener->port());
  olvane_fuzz::check(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "the listener accepts");
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the listener closed: a head over its limit
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  olvane_fuzz::check(answer.empty() || answer.starts_with("HTTP/1.1 200 ") || answer.starts_with("HTTP/1.1 400 ") ||
                         answer.starts_with("HTTP/1.1 404 "),
                     "the answer is the page, the page of a dropped return, Not found, or nothing");
  return 0;
}
