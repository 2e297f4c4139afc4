/*
 * Serves scripted HTTP answers from a library server that runs on its own thread and keeps a
 * record of what came in. A request passes through Impl::handle, which copies it, picks one Reply
 * under the mutex, records the request, wakes waiters and only then writes the response. The
 * scripting and reading methods of FakeHost take the same mutex, so answers can be changed while
 * the host serves. A stalled answer blocks its worker until stop() sets the stopping flag, which
 * has to happen before the serving thread is joined.
 */
#include "tools/fake_accounts/fake_host.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace olvane_fake {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 0x7F can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Headers the HTTP library adds to a request for its own bookkeeping.
bool is_library_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The largest piece of a chunked body handed to the sink in one call.
constexpr std::size_t kChunk = 4096;

}  // namespace

// The body is sent as given, without a check that it parses; the content type stays at the default
// of Reply.
Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::failure(int status, std::string_view code) {
  return json(status, "{\"error\":{\"code\":" + json_quote(code) + "}}");
}

Reply Reply::empty(int status) {
  Reply reply;
  reply.status = status;
  // With both body and content type empty, handle() skips set_content, so no Content-Type goes
  // out.
  reply.content_type.clear();
  return reply;
}

// Adds to the list and does not replace an earlier header of the same name. It returns the same
// Reply so that calls can be chained.
Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// A header that was sent with an empty value gives an empty string; only a missing one gives
// nullopt.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  // A header that was sent twice is listed twice.
  for (const auto& entry : headers) names.push_back(lower(entry.first));
  std::sort(names.begin(), names.end());
  return names;
}

struct FakeHost::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  bool tls = false;
  int port = 0;

  // Guards the fields below it. The ones above are set before the serving thread starts and are
  // read without the lock.
  mutable std::mutex mutex;
  // Signals two different events, a recorded request and the start of stopping, so notifiers use
  // notify_all and each waiter tests its own condition.
  mutable std::condition_variable changed;
  // Goes from false to true once and is not reset, so after stop() a stalling answer no longer
  // waits.
  bool stopping = false;
  std::map<std::string, std::function<Reply(const RecordedRequest&)>> responders;
  std::map<std::string, Reply> standing;
  std::map<std::string, std::deque<Reply>> queued;
  Reply fallback = Reply::empty(404);
  std::vector<RecordedRequest> seen;
  std::function<void(const RecordedRequest&)> observer;

  static void start(Impl& impl, std::unique_ptr<httplib::Server> server);

  // Builds the lookup key shared by scripting and serving, such as "GET /v1/session". The match is
  // exact, including the case of the method.
  static std::string key_of(std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path);
  }

  // The caller must not hold the mutex, since it is locked here and is not recursive.
  void wait_until_stopping() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stopping; });
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    // "/v1/session?x=1" gives "/v1/session". Without a "?" find returns npos and substr keeps the
    // whole target.
    recorded.path = request.target.substr(0, request.target.find('?'));
    for (const auto& [name, value] : request.headers) {
      if (!is_library_header(name)) recorded.headers.emplace_back(name, value);
    }
    recorded.body = request.body;

    Reply reply;
    {
      // The reply is copied or moved out under this lock, and the lock ends before anything is
      // sent, so a stalled answer does not hold up other requests or stop().
      std::lock_guard lock(mutex);
      const std::string key = key_of(recorded.method, recorded.path);
      if (auto responder = responders.find(key); responder != responders.end()) {
        // Runs with the mutex held, so a responder that called a locking method of the host would
        // deadlock.
        reply = responder->second(recorded);
      } else if (auto found = queued.find(key); found != queued.end() && !found->second.empty()) {
        reply = std::move(found->second.front());
        // The emptied queue stays in the map, which is why the branch above also tests for
        // emptiness before it hides the standing answer.
        found->second.pop_front();
      } else if (auto standing_reply = standing.find(key); standing_reply != standing.end()) {
        reply = standing_reply->second;
      } else {
        reply = fallback;
      }
      // The observer also runs under the mutex and comes before the move into the record, which
      // leaves the local copy empty.
      if (observer) observer(recorded);
      seen.push_back(std::move(recorded));
    }
    changed.notify_all();

    if (reply.stall_before_head) {
      // The library writes the head only after this handler returns, so waiting here keeps the
      // client without a single byte.
      wait_until_stopping();
      response.status = 503;
      return;
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    // A byte limit for stalling forces the chunked path even when chunked is false.
    if (!reply.chunked && !reply.stall_after_bytes) {
      if (!reply.body.empty() || !reply.content_type.empty()) {
        response.set_content(reply.body, reply.content_type);
      }
      return;
    }
    // The provider is called after handle() has returned, so the body and the progress counter
    // live on the heap and are shared with it.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    auto sent = std::make_shared<std::size_t>(0);
    const bool stalls = reply.stall_after_bytes.has_value();
    // The limit is capped at the body size. A 10000-byte body that stalls after 5000 goes out as
    // 4096 and 904 bytes and then waits; without a stall it goes out as 4096, 4096 and 1808.
    const std::size_t until = std::min(body->size(), reply.stall_after_bytes.value_or(body->size()));
    response.set_chunked_content_provider(
        reply.content_type.empty() ? "application/octet-stream" : reply.content_type,
        [this, body, sent, stalls, until](std::size_t, httplib::DataSink& sink) {
          if (*sent < until) {
            const std::size_t piece = std::min(kChunk, until - *sent);
            // A failed write means the client is gone, and returning false ends the transfer.
            if (!sink.write(body->data() + *sent, piece)) return false;
            *sent += piece;
            return true;
          }
          if (stalls) {
            wait_until_stopping();
            return false;
          }
          // Sends the closing chunk, which tells the client that the body is complete. A stalled
          // body does not get here.
          sink.done();
          return true;
        });
  }
};

void FakeHost::Impl::start(Impl& impl, std::unique_ptr<httplib::Server> server) {
  impl.server = std::move(server);
  // Every method and path goes to one handler, which reads the script. (The
  // library reads a body only for routed requests.)
  auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle(request, response);
  };
  impl.server->Get(".*", handler);
  impl.server->Post(".*", handler);
  impl.server->Put(".*", handler);
  impl.server->Patch(".*", handler);
  impl.server->Delete(".*", handler);
  impl.server->Options(".*", handler);
  // An idle kept-alive connection gives up its worker after two seconds.
  impl.server->set_keep_alive_timeout(2);
  // Binding happens before the thread starts, so the port is known when the constructor returns
  // and a failure throws with no thread to join.
  impl.port = impl.server->bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("the fake host could not listen on 127.0.0.1");
  // The socket listens from here on; connections wait in its backlog.
  impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
  // stop() is only safe once the serving loop runs.
  while (!impl.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHost::FakeHost() : impl_(std::make_unique<Impl>()) { Impl::start(*impl_, std::make_unique<httplib::Server>()); }

FakeHost::FakeHost(const TlsFiles& tls) : impl_(std::make_unique<Impl>()) {
  auto server = std::make_unique<httplib::SSLServer>(tls.certificate_pem.c_str(), tls.private_key_pem.c_str());
  // Checked before start(), so a bad certificate or key throws before the port is bound.
  if (!server->is_valid()) throw std::runtime_error("the fake host could not load its certificate");
  impl_->tls = true;
  Impl::start(*impl_, std::move(server));
}

FakeHost::~FakeHost() { stop(); }

void FakeHost::stop() {
  {
    // The flag is set and announced first because the serving loop waits for its workers when it
    // ends; a worker still in a stalled answer would make the join below hang. A second call, as
    // from the destructor, finds no thread to join.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeHost::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string FakeHost::origin() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeHost::base_url() const { return origin() + "/"; }

void FakeHost::answer(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  // Queued answers for the same key are kept and still go first.
  impl_->standing.insert_or_assign(Impl::key_of(method, path), std::move(reply));
}

void FakeHost::respond(std::string method, std::string path, std::function<Reply(const RecordedRequest&)> responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->responders.insert_or_assign(Impl::key_of(method, path), std::move(responder));
}

void FakeHost::answer_once(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[Impl::key_of(method, path)].push_back(std::move(reply));
}

void FakeHost::set_fallback(Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(reply);
}

void FakeHost::clear_answers() {
  std::lock_guard lock(impl_->mutex);
  // The fallback, the observer and the recorded requests are kept.
  impl_->responders.clear();
  impl_->standing.clear();
  impl_->queued.clear();
}

// Because observers run under this mutex, the earlier one is no longer running once this returns.
// Pass nullptr before anything it captured goes away.
void FakeHost::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

std::vector<RecordedRequest> FakeHost::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so later requests do not change what the caller holds.
  return impl_->seen;
}

std::size_t FakeHost::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen.size();
}

void FakeHost::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  // Counting restarts at zero, so wait_for_requests then counts only later arrivals.
  impl_->seen.clear();
}

bool FakeHost::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // The condition is tested before waiting, so a count already reached returns at once. A request
  // counts when it is recorded, which is before its answer is sent.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->seen.size() >= count; });
}

}  // namespace olvane_fake
