#pragma once
// A scripted HTTP host on 127.0.0.1 for tests: it stands in for the accounts
// host and for game API servers. Answers are scripted per method and path;
// every request is recorded as it came (method, target, headers, body bytes).
//
//   olvane_fake::FakeHost host;                       // a free port, plain HTTP
//   host.answer("GET", "/v1/session", olvane_fake::Reply::json(200, R"({"subject":"s"})"));
//   ... point a client at host.base_url() ...
//   auto seen = host.requests();
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvane_fake {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  HeaderList headers;  // sent in addition to the body's Content-Type and length
  std::string body;
  std::string content_type = "application/json";
  // How the body goes out: with a Content-Length (the default), or chunked
  // with no declared length.
  bool chunked = false;
  // Holds the answer back: before its head, or after this many body bytes
  // (chunked). The connection then stays silent until the host stops.
  bool stall_before_head = false;
  std::optional<std::size_t> stall_after_bytes;

  // A JSON body with the status.
  static Reply json(int status, std::string body);
  // A Failure body {"error":{"code":...}} with the status.
  static Reply failure(int status, std::string_view code);
  // A status with an empty body (no Content-Type).
  static Reply empty(int status);
  Reply& with_header(std::string name, std::string value);
};

struct RecordedRequest {
  std::string method;
  std::string target;   // as on the request line: path and query, not decoded
  std::string path;     // the target up to its "?"
  HeaderList headers;   // as received (names as written)
  std::string body;

  // The first value of a header, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Every header name, lower-cased and sorted.
  std::vector<std::string> header_names() const;
};

struct TlsFiles {
  std::string certificate_pem;  // path of the server certificate (chain)
  std::string private_key_pem;  // path of its private key
};

class FakeHost {
 public:
  // Starts serving plain HTTP on 127.0.0.1 at a free port.
  FakeHost();
  // Starts serving HTTPS with the given certificate.
  explicit FakeHost(const TlsFiles& tls);
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" (https for a TLS host), without a final "/".
  std::string origin() const;
  // The origin with a final "/".
  std::string base_url() const;

  // The answer for every request with this method and path (the target up to
  // "?"), replacing an earlier one.
  void answer(std::string method, std::string path, Reply reply);
  // The answer for every request with this method and path, made from the
  // request on the serving thread; it comes before queued and standing
  // answers. The function must not call back into the host.
  void respond(std::string method, std::string path, std::function<Reply(const RecordedRequest&)> responder);
  // An answer for the next request only; queued ones are used, in order,
  // before the standing answer.
  void answer_once(std::string method, std::string path, Reply reply);
  // The answer for requests that nothing was scripted for (404, empty body,
  // unless changed).
  void set_fallback(Reply reply);
  void clear_answers();

  // Called on the serving thread with each request as it is recorded.
  void on_request(std::function<void(const RecordedRequest&)> observer);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least `count` requests were recorded; false after `limit`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Lets every stalled answer end (its connection is closed) and stops serving.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace olvane_fake
