#include "core/http/http_client.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "platform/file_reader.h"
#include "platform/library_handles.h"

namespace launcher_core::http {

namespace {

using Clock = std::chrono::steady_clock;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Body bytes queued for the reader before the transfer is paused.
constexpr std::size_t kPauseAbove = 2 << 20;
// Pieces that arrive while the reader is busy are joined into chunks of up
// to this size, so that a fast transfer hands over few large chunks.
constexpr std::size_t kChunkLimit = 1 << 20;
constexpr long kLargeBodyBuffer = 512 * 1024;
constexpr long kMaxRedirects = 10;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || c == 0) return false;
  }
  return true;
}

bool is_field_value(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return static_cast<curl_socket_t>(
      platform::open_socket_kept_from_children(address->family, address->socktype, address->protocol));
}

// libcurl makes the multi handle's wake-up socket pair without
// close-on-exec.
CURLM* multi_init_cloexec() {
  CURLM* multi = nullptr;
  platform::keep_new_handles_from_children([&multi] { multi = curl_multi_init(); });
  return multi;
}

std::once_flag global_init_once;
CURLcode global_init_result = CURLE_OK;

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Head::content_length() const {
  auto text = header("Content-Length");
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// The scheme and authority of a URL, lower-cased: the key under which its
// transfers take turns.
std::string origin_key(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t end = url.find_first_of("/?#", authority);
  std::string key(url.substr(0, end));
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return key;
}

}  // namespace

struct Exchange::State {
  // Fixed at the start.
  std::shared_ptr<Client::Engine> engine;
  Request request;

  // The reader's wake-up, made on the awaiting task's executor. It belongs to
  // the run time's side: the exchange drops it when it goes, which is always
  // before the run time does, and the engine only ever sends on it under the
  // lock. So the engine's thread, which may hold the state for longer (up to
  // the client's stop), never touches a channel whose run time is gone nor is
  // the one that destroys it.
  std::mutex wake_mutex;
  std::shared_ptr<Signal> wake;

  // Touched by the engine thread only.
  std::string origin;        // the key of its origin's turns
  bool holds_turn = false;   // handed to curl, one of its origin's turns
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Shared, under the mutex.
  std::mutex mutex;
  bool head_done = false;
  Head head;
  int block_status = 0;
  std::vector<Header> block;
  std::deque<std::string> chunks;
  std::size_t buffered = 0;
  std::uint64_t received = 0;  // body bytes queued so far, taken or not
  // The head's Content-Length, read at the first piece of the body.
  bool length_read = false;
  std::optional<std::uint64_t> declared;
  bool paused = false;
  bool finished = false;
  // When curl began the transfer on a connection: one opened for it, or one
  // it reuses. Every limit of the request counts from here; none runs while
  // it waits for its origin's turn, nor while curl holds it for one of the
  // host's connections to come free.
  std::optional<Clock::time_point> started_at;
  std::optional<Clock::time_point> sent_at;
  CURLcode result = CURLE_OK;
  std::string error_text;
  bool abandoned = false;

  // Touched by the engine thread only. A request is sent once: when a reused
  // connection dies before any answer, libcurl would send it again on a new
  // one, and the server may have acted on the first.
  bool wake_due = false;  // the reader is woken at the end of this turn of the engine's loop
  bool sent = false;
  bool answer_begun = false;
  bool send_refused = false;

  // Touched by the reader only.
  bool head_checked = false;
  std::uint64_t counted = 0;
  std::optional<Error> failure;

  void notify() {
    std::lock_guard lock(wake_mutex);
    if (wake) wake->try_send(boost::system::error_code{});
  }

  // The reader's own hold of the wake-up, for one wait; null once the
  // exchange has gone.
  std::shared_ptr<Signal> reader_wake() {
    std::lock_guard lock(wake_mutex);
    return wake;
  }

  // Called by the exchange as it lets the state go: the wake-up is destroyed
  // here, on the reader's side, and the engine sends on it no more.
  void drop_wake() {
    std::shared_ptr<Signal> dropped;
    {
      std::lock_guard lock(wake_mutex);
      dropped = std::move(wake);
    }
  }
};

struct Client::Engine {
  ClientSettings settings;
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::function<void()>> commands;
  bool stopping = false;
  std::unordered_map<CURL*, std::shared_ptr<Exchange::State>> active;
  // The readers to wake once curl has been driven: one turn of the loop can
  // bring a transfer's head, many pieces of its body and its end, and waking
  // its reader for each would cost a hand-over between threads each time.
  std::vector<std::shared_ptr<Exchange::State>> due;

  // Called from curl's callbacks, on this thread.
  void wake_later(Exchange::State* state) {
    if (state->wake_due) return;
    const auto found = active.find(state->easy);
    if (found == active.end()) {
      state->notify();
      return;
    }
    state->wake_due = true;
    due.push_back(found->second);
  }

  void wake_due_readers() {
    for (const auto& state : due) {
      if (!state->wake_due) continue;
      state->wake_due = false;
      state->notify();
    }
    due.clear();
  }

  // The last owner may be an exchange's state released on the engine's own
  // thread; the thread itself is stopped and joined by ~Client.
  ~Engine() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
  }

  // False when the client is stopping and the command will not run.
  bool post(std::function<void()> command) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
    return true;
  }

  // The transfers of one origin handed to curl, and those waiting their
  // turn. Entries stay for the client's life: a launcher talks to a handful
  // of origins.
  struct Origin {
    std::size_t running = 0;
    std::deque<std::shared_ptr<Exchange::State>> waiting;
  };
  std::unordered_map<std::string, Origin> origins;
  bool draining = false;  // the loop has ended: nothing more is handed to curl

  void release(const std::shared_ptr<Exchange::State>& state) {
    curl_multi_remove_handle(multi, state->easy);
    curl_easy_cleanup(state->easy);
    curl_slist_free_all(state->header_list);
    active.erase(state->easy);
    state->easy = nullptr;
    state->header_list = nullptr;
    if (state->holds_turn) {
      state->holds_turn = false;
      Origin& origin = origins[state->origin];
      --origin.running;
      if (!draining) start_waiting(origin);
    }
  }

  void add(std::shared_ptr<Exchange::State> state) {
    Origin& origin = origins[state->origin];
    if (origin.running >= max_transfers_per_origin) {
      origin.waiting.push_back(std::move(state));
      return;
    }
    start(origin, std::move(state));
  }

  void start_waiting(Origin& origin) {
    while (origin.running < max_transfers_per_origin && !origin.waiting.empty()) {
      std::shared_ptr<Exchange::State> next = std::move(origin.waiting.front());
      origin.waiting.pop_front();
      start(origin, std::move(next));
    }
  }

  // Hands the transfer to curl as one of its origin's turns; one abandoned
  // before its turn came is let go instead.
  void start(Origin& origin, std::shared_ptr<Exchange::State> state) {
    {
      std::lock_guard lock(state->mutex);
      if (state->abandoned) {
        curl_easy_cleanup(state->easy);
        curl_slist_free_all(state->header_list);
        state->easy = nullptr;
        state->header_list = nullptr;
        return;
      }
    }
    ++origin.running;
    state->holds_turn = true;
    const CURLMcode added = curl_multi_add_handle(multi, state->easy);
    active.emplace(state->easy, state);
    if (added != CURLM_OK) finish(state, CURLE_FAILED_INIT, curl_multi_strerror(added));
  }

  // Called from curl's callbacks as the transfer begins on a connection.
  void mark_started(Exchange::State* state) {
    {
      std::lock_guard lock(state->mutex);
      if (state->started_at) return;
      state->started_at = Clock::now();
    }
    // A reader that waits for the head arms its limits now.
    if (state->request.timeout || state->request.stall_timeout) wake_later(state);
  }

  void remove(const std::shared_ptr<Exchange::State>& state) {
    if (state->easy != nullptr && active.count(state->easy) != 0) release(state);
  }

  void unpause(const std::shared_ptr<Exchange::State>& state) {
    if (state->easy != nullptr && active.count(state->easy) != 0) curl_easy_pause(state->easy, CURLPAUSE_CONT);
  }

  void finish(std::shared_ptr<Exchange::State> state, CURLcode result, std::string text) {
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
      state->result = result;
      if (state->send_refused) text = "the connection closed before any answer";
      if (result != CURLE_OK) {
        state->error_text = !text.empty() ? std::move(text)
                            : state->error_buffer[0] != '\0' ? std::string(state->error_buffer)
                                                             : std::string(curl_easy_strerror(result));
      }
      if (result == CURLE_OK && !state->head_done) {
        // An answer without a header block (HTTP/0.9 or similar).
        long code = 0;
        curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &code);
        state->head.status = static_cast<int>(code);
        state->head_done = true;
      }
    }
    state->wake_due = false;
    state->notify();
    release(state);
  }

  void run() {
    for (;;) {
      std::vector<std::function<void()>> taken;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        taken.swap(commands);
        stop = stopping;
      }
      for (auto& command : taken) command();
      wake_due_readers();  // a transfer let go on may have handed over a piece at once
      if (stop) break;
      int running = 0;
      curl_multi_perform(multi, &running);
      wake_due_readers();
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = active.find(message->easy_handle);
        if (found == active.end()) continue;
        auto state = found->second;
        finish(state, message->data.result, {});
      }
      // curl can leave a transfer that waits for a connection of its host
      // (under the cap per host) without a timer: it moves on only when curl
      // is next driven, while curl_multi_timeout tells only the transfers'
      // own deadlines. Seen as refreshes that sat out a whole idle poll with
      // transfers still to run. While transfers are in flight the loop
      // drives curl at least every 10 ms.
      curl_multi_poll(multi, nullptr, 0, active.empty() ? 1000 : 10, nullptr);
    }
    draining = true;
    while (!active.empty()) {
      auto state = active.begin()->second;
      finish(state, CURLE_ABORTED_BY_CALLBACK, "the HTTP client stopped");
    }
    for (auto& [key, origin] : origins) {
      while (!origin.waiting.empty()) {
        auto state = std::move(origin.waiting.front());
        origin.waiting.pop_front();
        finish(std::move(state), CURLE_ABORTED_BY_CALLBACK, "the HTTP client stopped");
      }
    }
  }
};

namespace {

// The socket of a new connection, which curl opens for the transfer that
// needs it: that transfer has begun.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* state = static_cast<Exchange::State*>(user);
  state->engine->mark_started(state);
  return open_cloexec_socket(nullptr, purpose, address);
}

// Called before each send of the request, on a connection set up or reused.
// A second send is allowed only after an answer began (a followed redirect).
int on_before_send(void* user, char*, char*, int, int) {
  auto* state = static_cast<Exchange::State*>(user);
  if (state->sent && !state->answer_begun) {
    state->send_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  const bool first = !state->sent;
  state->sent = true;
  state->answer_begun = false;
  // On a connection it reuses, the transfer begins here.
  if (first) state->engine->mark_started(state);
  if (first && state->request.answer_timeout) {
    {
      std::lock_guard lock(state->mutex);
      state->sent_at = Clock::now();
    }
    state->engine->wake_later(state);  // the reader's deadline starts now
  }
  return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<Exchange::State*>(user);
  const size_t length = size * count;
  state->answer_begun = true;
  std::string_view line(data, length);
  bool completed = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->abandoned) return 0;
    if (state->head_done) return length;  // trailers
    if (line.substr(0, 5) == "HTTP/") {
      state->block.clear();
      state->block_status = 0;
      const auto space = line.find(' ');
      if (space != std::string_view::npos && line.size() >= space + 4) {
        int status = 0;
        bool digits = true;
        for (std::size_t i = space + 1; i < space + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') digits = false;
          status = status * 10 + (line[i] - '0');
        }
        if (digits) state->block_status = status;
      }
    } else if (line == "\r\n" || line == "\n") {
      const int status = state->block_status;
      bool followed = false;
      if (state->request.follow_redirects && status >= 300 && status < 400 && status != 304) {
        for (const auto& h : state->block) followed = followed || same_name(h.name, "Location");
      }
      const bool interim = status >= 100 && status < 200;
      if (!interim && !followed) {
        state->head_done = true;
        state->head.status = status;
        state->head.headers = std::move(state->block);
        completed = true;
      }
      state->block.clear();
    } else if ((line.front() == ' ' || line.front() == '\t') && !state->block.empty()) {
      auto more = trim(line);
      if (!more.empty()) {
        state->block.back().value += ' ';
        state->block.back().value += more;
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      state->block.push_back(Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
  }
  if (completed) state->engine->wake_later(state);
  return length;
}

// The room to make in a chunk that holds `held` bytes when `length` more
// arrive. With the body's length declared, a chunk is sized for the rest of
// the body (up to the chunk limit), so that a small body gathers into one
// string that its reader can keep as it is, without a copy; without it, a
// chunk holds one piece until pieces start to join, and then the limit.
std::size_t chunk_capacity(const Exchange::State& state, std::size_t held, std::size_t length) {
  if (state.declared) {
    const std::uint64_t rest = *state.declared > state.received ? *state.declared - state.received : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kChunkLimit, held + std::max<std::uint64_t>(rest, length)));
  }
  return held == 0 ? length : std::max(kChunkLimit, held + length);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<Exchange::State*>(user);
  const size_t length = size * count;
  state->answer_begun = true;
  bool wake = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->abandoned) return 0;
    if (state->buffered >= kPauseAbove) {
      state->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!state->head_done) {
      state->head_done = true;
      state->head.status = state->block_status;
      state->head.headers = std::move(state->block);
    }
    if (!state->length_read) {
      state->length_read = true;
      state->declared = state->head.content_length();
    }
    // A reader that waits has found the queue empty: only then is it woken.
    wake = state->chunks.empty();
    // A piece that takes the body past max_body stays a chunk of its own, so
    // that the reader still gets every byte before it.
    const auto cap = state->request.max_body;
    const bool passes_cap = cap && state->received + length > *cap;
    const bool join = !wake && !passes_cap && state->chunks.back().size() + length <= kChunkLimit;
    if (!join) state->chunks.emplace_back();
    std::string& last = state->chunks.back();
    if (last.capacity() < last.size() + length) last.reserve(chunk_capacity(*state, last.size(), length));
    last.append(data, length);
    state->buffered += length;
    state->received += length;
  }
  if (wake) state->engine->wake_later(state);
  return length;
}

Error fail(ErrorKind kind, std::string text) { return Error{kind, std::move(text)}; }

// Waits until the transfer's state may have changed, or gives the error that
// ended the wait: the token, the task's cancellation, the deadline or the
// stall time-out.
Task<std::optional<Error>> wait_for_change(std::shared_ptr<Exchange::State> state) {
  const auto now = Clock::now();
  const Request& r = state->request;
  std::optional<Clock::time_point> started_at;
  std::optional<Clock::time_point> sent_at;
  {
    std::lock_guard lock(state->mutex);
    started_at = state->started_at;
    sent_at = state->sent_at;
  }
  // Until curl begins it on a connection a request waits for the engine's
  // wake-up alone (or its token): no limit runs while it is queued.
  std::optional<Clock::time_point> deadline;
  if (started_at && r.timeout) deadline = *started_at + *r.timeout;
  if (sent_at && r.answer_timeout) {
    const auto answer_deadline = *sent_at + *r.answer_timeout;
    if (!deadline || answer_deadline < *deadline) deadline = answer_deadline;
  }
  std::optional<Clock::time_point> wake;
  bool wake_is_deadline = false;
  if (deadline) {
    if (now >= *deadline) co_return fail(ErrorKind::TimedOut, "the request took too long");
    wake = deadline;
    wake_is_deadline = true;
  }
  if (started_at && r.stall_timeout) {
    const auto stall = now + *r.stall_timeout;
    if (!wake || stall < *wake) {
      wake = stall;
      wake_is_deadline = false;
    }
  }
  const auto& token = state->request.cancel;
  if (token && token->is_fired()) co_return fail(ErrorKind::Cancelled, "the request was cancelled");

  auto signal = state->reader_wake();
  if (!signal) co_return fail(ErrorKind::Cancelled, "the request was abandoned");
  auto executor = co_await asio::this_coro::executor;
  auto expired = std::make_shared<std::atomic<bool>>(false);
  std::optional<asio::steady_timer> timer;
  if (wake) {
    timer.emplace(executor, *wake);
    timer->async_wait([expired, signal](boost::system::error_code error) {
      if (error) return;
      expired->store(true);
      signal->try_send(boost::system::error_code{});
    });
  }
  CancelToken::Registration registration;
  if (token) registration = token->on_fire([signal] { signal->try_send(boost::system::error_code{}); });

  auto [error] = co_await signal->async_receive(asio::as_tuple(asio::use_awaitable));
  registration.reset();
  if (timer) timer->cancel();
  if (error) {
    // The awaiting task was cancelled: report it as a value, and let the task
    // go on to tidy up without its next wait throwing.
    co_await asio::this_coro::reset_cancellation_state();
    co_return fail(ErrorKind::Cancelled, "the request was cancelled");
  }
  if (token && token->is_fired()) co_return fail(ErrorKind::Cancelled, "the request was cancelled");
  if (expired->load()) {
    if (wake_is_deadline) co_return fail(ErrorKind::TimedOut, "the request took too long");
    co_return fail(ErrorKind::Stalled, "no data arrived within the time limit");
  }
  co_return std::nullopt;
}

}  // namespace

Exchange::Exchange(std::shared_ptr<State> state) : state_(std::move(state)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&& other) noexcept {
  if (this != &other) {
    abandon();
    if (state_) state_->drop_wake();
    state_ = std::move(other.state_);
  }
  return *this;
}
Exchange::~Exchange() {
  abandon();
  if (state_) state_->drop_wake();
}

void Exchange::abandon() {
  if (!state_) return;
  bool post = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->abandoned) {
      state_->abandoned = true;
      post = !state_->finished;
    }
    state_->chunks.clear();
    state_->buffered = 0;
  }
  if (post) {
    auto state = state_;
    state_->engine->post([state] { state->engine->remove(state); });
  }
}

Task<Expected<Head, Error>> Exchange::head() {
  auto state = state_;
  if (!state) co_return unexpected(fail(ErrorKind::Cancelled, "the request was abandoned"));
  if (state->failure) co_return unexpected(*state->failure);
  Head head;
  for (;;) {
    std::optional<Error> ended;
    {
      std::lock_guard lock(state->mutex);
      if (state->head_done) {
        head = state->head;
        break;
      }
      if (state->abandoned) {
        ended = fail(ErrorKind::Cancelled, "the request was abandoned");
      } else if (state->finished) {
        ended = fail(ErrorKind::Send, state->error_text);
      }
    }
    if (!ended) ended = co_await wait_for_change(state);
    if (ended) {
      state->failure = ended;
      abandon();
      co_return unexpected(std::move(*ended));
    }
  }
  state->head_checked = true;
  if (state->request.max_body) {
    if (auto length = head.content_length(); length && *length > *state->request.max_body) {
      state->failure = fail(ErrorKind::TooLarge, "the answer is larger than allowed");
      abandon();
      co_return unexpected(*state->failure);
    }
  }
  co_return head;
}

Task<Expected<std::optional<std::string>, Error>> Exchange::next_chunk() {
  auto state = state_;
  if (!state) co_return unexpected(fail(ErrorKind::Cancelled, "the request was abandoned"));
  if (!state->head_checked) {
    auto head_result = co_await head();
    if (!head_result) co_return unexpected(std::move(head_result).error());
  }
  if (state->failure) co_return unexpected(*state->failure);
  for (;;) {
    std::optional<std::string> chunk;
    std::optional<Error> ended;
    bool at_end = false;
    bool resume = false;
    {
      std::lock_guard lock(state->mutex);
      if (!state->chunks.empty()) {
        chunk.emplace(std::move(state->chunks.front()));
        state->chunks.pop_front();
        state->buffered -= chunk->size();
        if (state->paused && state->buffered < kPauseAbove) {
          state->paused = false;
          resume = true;
        }
      } else if (state->abandoned) {
        ended = fail(ErrorKind::Cancelled, "the request was abandoned");
      } else if (state->finished) {
        if (state->result == CURLE_OK) {
          at_end = true;
        } else {
          ended = fail(ErrorKind::Read, state->error_text);
        }
      }
    }
    if (resume) state->engine->post([state] { state->engine->unpause(state); });
    if (chunk) {
      const auto cap = state->request.max_body;
      if (cap && (chunk->size() > *cap || state->counted > *cap - chunk->size())) {
        ended = fail(ErrorKind::TooLarge, "the answer is larger than allowed");
      } else {
        state->counted += chunk->size();
        co_return chunk;
      }
    }
    if (at_end) co_return std::optional<std::string>();
    if (!ended) ended = co_await wait_for_change(state);
    if (ended) {
      state->failure = ended;
      abandon();
      co_return unexpected(std::move(*ended));
    }
  }
}

Client::Client(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
Client::~Client() { engine_->stop(); }
void Client::stop() { engine_->stop(); }

Expected<std::shared_ptr<Client>, std::string> Client::create(ClientSettings settings) {
  std::call_once(global_init_once, [] { global_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_init_result != CURLE_OK) return unexpected(std::string(curl_easy_strerror(global_init_result)));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return unexpected(std::string("libcurl was built without TLS"));
  }
  if (settings.only_trusted_ca_file) {
    std::error_code unreadable;
    (void)platform::FileReader::open(*settings.only_trusted_ca_file, unreadable);
    if (unreadable) return unexpected("cannot read the CA file " + *settings.only_trusted_ca_file);
  }
  auto engine = std::make_shared<Engine>();
  engine->settings = std::move(settings);
  engine->multi = multi_init_cloexec();
  if (engine->multi == nullptr) return unexpected(std::string("libcurl could not make a multi handle"));
  curl_multi_setopt(engine->multi, CURLMOPT_MAX_HOST_CONNECTIONS, max_connections_per_host);
  curl_multi_setopt(engine->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  try {
    // The thread keeps the engine alive until run() has returned.
    engine->thread = std::thread([engine] { engine->run(); });
  } catch (const std::system_error& error) {
    return unexpected(std::string("cannot start the HTTP thread: ") + error.what());
  }
  return std::shared_ptr<Client>(new Client(std::move(engine)));
}

Task<Expected<Exchange, Error>> Client::start(Request request) {
  if (!is_token(request.method)) co_return unexpected(fail(ErrorKind::Invalid, "the method is not a token"));
  if (request.url.empty() || !is_field_value(request.url) || request.url.find_first_of(" \t") != std::string::npos) {
    co_return unexpected(fail(ErrorKind::Invalid, "the URL holds blanks or control characters"));
  }
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) co_return unexpected(fail(ErrorKind::Invalid, "a header name is not a token"));
    if (!is_field_value(h.value)) {
      co_return unexpected(fail(ErrorKind::Invalid, "the value of header " + h.name + " holds a control character"));
    }
  }

  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<Exchange::State>();
  state->engine = engine_;
  state->wake = std::make_shared<Signal>(executor, 1);
  state->request = std::move(request);
  const Request& r = state->request;
  const ClientSettings& settings = engine_->settings;

  CURL* easy = curl_easy_init();
  if (easy == nullptr) co_return unexpected(fail(ErrorKind::Invalid, "libcurl could not make a handle"));
  state->easy = easy;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((r.connect_timeout ? *r.connect_timeout : settings.connect_timeout).count()));
  if (!settings.user_agent.empty()) set(CURLOPT_USERAGENT, settings.user_agent.c_str());
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (r.large_body) set(CURLOPT_BUFFERSIZE, kLargeBodyBuffer);
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, state.get());
  set(CURLOPT_ERRORBUFFER, state->error_buffer);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, state.get());
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, state.get());
  set(CURLOPT_PREREQFUNCTION, &on_before_send);
  set(CURLOPT_PREREQDATA, state.get());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Over TLS, wait for a connection being opened to the host rather than
  // open another, so that requests started together share it when the host
  // offers HTTP/2. Never over plain HTTP: there nothing tells libcurl that a
  // busy connection will not multiplex, and the wait would last until that
  // connection's answer ends.
  if (r.url.size() >= 8 && same_name(std::string_view(r.url).substr(0, 8), "https://")) set(CURLOPT_PIPEWAIT, 1L);
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
  if (settings.only_trusted_ca_file) {
    set(CURLOPT_CAINFO, settings.only_trusted_ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  if (r.method == "GET" && !r.body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD" && !r.body) {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (r.method == "POST" || r.body) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
      set(CURLOPT_POSTFIELDS, r.body ? r.body->data() : "");
    }
    if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  bool has_accept = false, has_expect = false, has_type = false;
  for (const auto& h : r.headers) {
    has_accept = has_accept || same_name(h.name, "Accept");
    has_expect = has_expect || same_name(h.name, "Expect");
    has_type = has_type || same_name(h.name, "Content-Type");
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    state->header_list = curl_slist_append(state->header_list, line.c_str());
  }
  // An empty "Name:" removes a header that libcurl would add by itself.
  if (!has_accept) state->header_list = curl_slist_append(state->header_list, "Accept:");
  if (!has_expect) state->header_list = curl_slist_append(state->header_list, "Expect:");
  if (!has_type) state->header_list = curl_slist_append(state->header_list, "Content-Type:");
  if (state->header_list == nullptr) ok = false;
  set(CURLOPT_HTTPHEADER, state->header_list);

  if (!ok) {
    curl_easy_cleanup(easy);
    curl_slist_free_all(state->header_list);
    state->easy = nullptr;
    state->header_list = nullptr;
    co_return unexpected(fail(ErrorKind::Invalid, "libcurl refused a setting of the request"));
  }
  state->origin = origin_key(r.url);
  if (!engine_->post([state] { state->engine->add(state); })) {
    curl_easy_cleanup(easy);
    curl_slist_free_all(state->header_list);
    state->easy = nullptr;
    state->header_list = nullptr;
    co_return unexpected(fail(ErrorKind::Send, "the HTTP client stopped"));
  }
  co_return Exchange(state);
}

Task<Expected<Response, Error>> Client::send(Request request, std::function<bool(std::string_view)> on_body) {
  auto started = co_await start(std::move(request));
  if (!started) co_return unexpected(std::move(started).error());
  Exchange exchange = std::move(*started);
  auto head = co_await exchange.head();
  if (!head) co_return unexpected(std::move(head).error());
  Response response;
  static_cast<Head&>(response) = std::move(*head);
  for (;;) {
    auto chunk = co_await exchange.next_chunk();
    if (!chunk) co_return unexpected(std::move(chunk).error());
    if (!*chunk) break;
    if (on_body) {
      if (!on_body(**chunk)) {
        exchange.abandon();
        co_return unexpected(fail(ErrorKind::Aborted, "the body was refused"));
      }
    } else if (response.body.empty()) {
      response.body = std::move(**chunk);
    } else {
      response.body += **chunk;
    }
  }
  co_return response;
}

}  // namespace launcher_core::http
