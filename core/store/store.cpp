#include "core/store/store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/log/log.h"
#include "platform/file_info.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/page_memory.h"
#include "platform/remove_tree.h"

namespace launcher_core {

namespace {

constexpr std::string_view kLogTarget = "launcher_core::store";
constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void warn(std::string_view url, std::string_view description) {
  log::target(kLogTarget)->warn("{}: {}", url, description);
}

StoreError error(std::string message, StoreErrorKind kind) { return StoreError(std::move(message), kind); }

[[noreturn]] void stop_program(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

std::string system_text(const std::error_code& code) { return code.message(); }

// Body bytes go to the part file a batch at a time: gathered into one
// aligned buffer, then hashed and written together on the blocking pool, so
// that each trip there moves a megabyte whatever the size of the client's
// pieces, and a whole batch at an aligned position can go to the disk
// directly. The client keeps receiving into its own queue meanwhile.
constexpr std::size_t kWriteBatch = 1 << 20;
constexpr std::size_t kAlignment = platform::FileWriter::direct_alignment;
static_assert(kWriteBatch % kAlignment == 0);

// What the download keeps between its phases: the open part file, the
// running hash of its content and the batch on its way there, used by the
// file jobs on the blocking pool one at a time.
struct PartFile {
  platform::FileWriter writer;
  Sha256 hash;
  std::uint64_t position = 0;  // bytes in the file
  // Direct writes: whether the file system takes them, and whether the
  // writer has them on now.
  bool direct_possible = false;
  bool direct_on = false;
  // Pages of the system's, given back when the download ends: a megabyte
  // for every download would otherwise stay in the allocator's pools.
  platform::PageMemory batch;
  std::size_t batch_size = 0;  // kWriteBatch, or less for a smaller file
  std::size_t held = 0;        // bytes gathered in `batch`

  // Where the batch being gathered ends: a whole batch from an aligned
  // position, or up to the next aligned position after a resume from
  // elsewhere, so that the batches after it are aligned again.
  std::size_t batch_limit() const { return batch_size - static_cast<std::size_t>(position % kAlignment); }
};

}  // namespace

Expected<std::shared_ptr<http::Client>, std::string> http_client(std::string_view user_agent) {
  http::ClientSettings settings;
  settings.user_agent = std::string(user_agent);
  settings.connect_timeout = std::chrono::seconds(30);
  return http::Client::create(std::move(settings));
}

StoreError files_error(std::string_view description) {
  return StoreError("Could not write the game's files: " + std::string(description), StoreErrorKind::Files);
}

StoreError files_error(const std::error_code& code) { return files_error(system_text(code)); }

StoreError download_stopped(std::string_view url, std::string_view host, std::string_view reason) {
  warn(url, reason);
  return StoreError("The download from " + std::string(host) + " stopped", StoreErrorKind::Network);
}

std::optional<std::uint64_t> content_range_start(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  if (header->size() < 6 || header->substr(0, 6) != "bytes ") return std::nullopt;
  std::string_view rest = header->substr(6);
  rest = rest.substr(0, rest.find('-'));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Expected<Sha256, std::error_code> hash_file_blocking(const std::filesystem::path& path) {
  std::error_code code;
  auto reader = platform::FileReader::open(path, code);
  if (code) return unexpected(code);
  Sha256 state;
  std::vector<char> buffer(hash_file_buffer_size);
  for (;;) {
    const std::size_t n = reader.read_some(buffer.data(), buffer.size(), code);
    if (code) return unexpected(code);
    if (n == 0) break;
    state.update(buffer.data(), n);
  }
  return state;
}


Store::Store(Url root, std::vector<TrustedKey> keys, std::shared_ptr<http::Client> client, asio::thread_pool& pool,
             Limits limits)
    : root_(std::move(root)),
      trusted_keys_(std::move(keys)),
      client_(std::move(client)),
      pool_(pool),
      limits_(limits) {}

Expected<std::shared_ptr<Store>, std::string> Store::create(std::string_view root, std::vector<TrustedKey> trusted_keys,
                                                            std::string_view user_agent,
                                                            asio::thread_pool& blocking_pool) {
  auto client = http_client(user_agent);
  if (!client) return unexpected("the HTTP client builds: " + client.error());
  return create(root, std::move(trusted_keys), std::move(*client), blocking_pool, Limits{});
}

Expected<std::shared_ptr<Store>, std::string> Store::create(std::string_view root, std::vector<TrustedKey> trusted_keys,
                                                            std::shared_ptr<http::Client> client,
                                                            asio::thread_pool& blocking_pool, Limits limits) {
  auto parsed = parse_url(root);
  if (!parsed) return unexpected(std::string(root) + ": not an absolute URL");
  Url url = std::move(*parsed);
  const auto& segments = url.path_segments();
  if (!url.has_opaque_path() && !segments.empty() && !segments.back().empty()) {
    // "/base" becomes "/base/": the last segment again, as a folder. The
    // join drops the query and fragment, which stay.
    const auto query = url.query();
    const auto fragment = url.fragment();
    auto joined = join_url(url, "./" + segments.back() + "/");
    if (!joined) return unexpected(std::string(root) + ": its path cannot end in \"/\"");
    url = std::move(*joined);
    url.set_query(query ? std::optional<std::string_view>(*query) : std::nullopt);
    url.set_fragment(fragment ? std::optional<std::string_view>(*fragment) : std::nullopt);
  }
  return std::shared_ptr<Store>(
      new Store(std::move(url), std::move(trusted_keys), std::move(client), blocking_pool, limits));
}

Url Store::release_url(std::string_view game, std::string_view channel, Platform platform) const {
  auto joined = join_url(root_, "games/" + std::string(game) + "/" + std::string(channel) + "/" +
                                    std::string(platform_name(platform)) + ".json");
  if (!joined) stop_program("a release host path joins its root");
  return std::move(*joined);
}

Url Store::object_url(std::string_view sha256) const {
  auto joined = join_url(root_, "objects/" + std::string(sha256.substr(0, 2)) + "/" + std::string(sha256));
  if (!joined) stop_program("a release host path joins its root");
  return std::move(*joined);
}

Task<StoreResult<std::optional<std::string>>> Store::get_bounded(Url url) const {
  const std::string text = url.href();
  const std::uint64_t cap = limits_.max_bytes;
  http::Request request;
  request.url = text;
  request.timeout = limits_.timeout;
  auto too_long = [&text] { return error(text + " took too long to answer", StoreErrorKind::Network); };
  auto too_large = [&text] { return error(text + " is too large", StoreErrorKind::Refused); };

  auto started = co_await client_->start(std::move(request));
  if (!started) {
    warn(text, started.error().description);
    co_return unexpected(error("Could not reach " + text, StoreErrorKind::Network));
  }
  http::Exchange exchange = std::move(*started);
  auto head = co_await exchange.head();
  if (!head) {
    const http::Error& failure = head.error();
    if (failure.kind == http::ErrorKind::TimedOut) co_return unexpected(too_long());
    if (failure.kind == http::ErrorKind::Cancelled) co_return unexpected(StoreError::cancelled());
    warn(text, failure.description);
    co_return unexpected(error("Could not reach " + text, StoreErrorKind::Network));
  }
  if (head->status == 404) co_return std::optional<std::string>();
  if (head->status < 200 || head->status > 299) {
    co_return unexpected(error(text + " answered " + std::to_string(head->status), StoreErrorKind::Network));
  }
  const auto declared = head->content_length();
  if (declared && *declared > cap) co_return unexpected(too_large());

  // The client gathers a body of declared length into chunks sized for the
  // rest of it: the first becomes the body as it is.
  std::string body;
  for (;;) {
    auto chunk = co_await exchange.next_chunk();
    if (!chunk) {
      const http::Error& failure = chunk.error();
      if (failure.kind == http::ErrorKind::TimedOut) co_return unexpected(too_long());
      if (failure.kind == http::ErrorKind::Cancelled) co_return unexpected(StoreError::cancelled());
      warn(text, failure.description);
      co_return unexpected(error("Could not read from " + text, StoreErrorKind::Network));
    }
    if (!*chunk) break;
    if (body.size() + (*chunk)->size() > cap) co_return unexpected(too_large());
    if (body.empty()) {
      body = std::move(**chunk);
      // A body past the client's chunk size comes in more chunks: room for
      // all of it now, so that it is copied once and not at every doubling.
      if (declared && *declared > body.capacity()) body.reserve(static_cast<std::size_t>(*declared));
    } else {
      body += **chunk;
    }
  }
  co_return std::optional<std::string>(std::move(body));
}

Task<StoreResult<std::optional<Release>>> Store::fetch_release(std::string game, std::string channel,
                                                               Platform platform) const {
  auto body = co_await get_bounded(release_url(game, channel, platform));
  if (!body) co_return unexpected(std::move(body).error());
  if (!*body) co_return std::optional<Release>();
  // Verifying, reading and checking a release is CPU work in proportion to
  // its files: it runs on the blocking pool, so that many fetches at once
  // spread over its threads and leave the io threads to the transfers.
  auto open = [this, document = std::move(**body), &game, &channel, platform]() -> StoreResult<std::optional<Release>> {
    auto payload = open_signed_document(document, trusted_keys_);
    if (!payload) return unexpected(std::move(payload).error());
    auto not_understood = [](const std::string& detail) {
      return error("The signed release is not one this launcher understands: " + detail, StoreErrorKind::Refused);
    };
    auto release = parse_release(*payload);
    if (!release) return unexpected(not_understood(release.error().text()));
    if (auto broken = validate_release(*release); !broken) return unexpected(not_understood(broken.error()));
    if (release->game != game || release->channel != channel || release->platform != platform) {
      return unexpected(error("The release at " + game + "/" + channel + "/" + std::string(platform_name(platform)) +
                                  " is signed for somewhere else",
                              StoreErrorKind::Refused));
    }
    return std::optional<Release>(std::move(*release));
  };
  co_return co_await run_blocking(pool_, std::move(open));
}

namespace {

// The fixed facts of one download, shared by its phases.
struct DownloadTarget {
  std::string sha256;
  std::uint64_t size = 0;
  std::filesystem::path part;
  std::string url;
  std::string host;
};

// The caller's byte counter: every change but a zero one.
struct ByteReport {
  std::function<void(std::int64_t)> progress;
  void operator()(std::int64_t delta) const {
    if (progress && delta != 0) progress(delta);
  }
};

// What a file job on the blocking pool gives when it throws.
Unexpected<StoreError> background_task_failed(const std::exception& failure) {
  return unexpected(files_error(std::string("the background task failed: ") + failure.what()));
}

// Closes the part file of a download that has already failed: a failed close
// adds nothing to that failure.
Task<void> close_quietly(asio::thread_pool& pool, std::shared_ptr<PartFile> file) {
  auto close = [file] { return file->writer.close(); };
  (void)co_await run_blocking_or(pool, std::move(close), std::error_code());
}

// The download's stall and cancel policy: the token and the stall time-out
// go into the request, the slow-transfer check watches the body, and every
// way the transfer can stop becomes one StoreError. The phases that move
// bytes know nothing of time.
class DownloadWatch {
 public:
  DownloadWatch(CancelToken token, const Store::Limits& limits) : token_(std::move(token)), limits_(limits) {}

  void apply(http::Request& request) const {
    request.cancel = token_;
    request.stall_timeout = limits_.download_stall;
  }

  StoreError stopped(const DownloadTarget& target, const http::Error& failure) const {
    if (failure.kind == http::ErrorKind::Cancelled) return StoreError::cancelled();
    if (failure.kind == http::ErrorKind::Stalled) {
      return download_stopped(target.url, target.host,
                              "deadline has elapsed: nothing arrived for " +
                                  std::to_string(limits_.download_stall.count()) + " ms");
    }
    return download_stopped(target.url, target.host, failure.description);
  }

  StoreError too_slow(const DownloadTarget& target) const {
    return download_stopped(target.url, target.host,
                            "the transfer stayed below " + std::to_string(limits_.slow_rate) + " bytes a second for " +
                                std::to_string(limits_.slow_window.count()) + " ms");
  }

  const Store::Limits& limits() const { return limits_; }

 private:
  CancelToken token_;
  Store::Limits limits_;
};

// The body of a download's answer as the download reads it: a failed, stalled
// or cancelled transfer, and one that stays below the least rate for a whole
// window, end it with the download's error.
class WatchedBody {
 public:
  WatchedBody(http::Exchange exchange, DownloadWatch watch, DownloadTarget target)
      : exchange_(std::move(exchange)), watch_(std::move(watch)), target_(std::move(target)) {}

  // The next piece, none at the end of the body, or why the download stopped.
  Task<StoreResult<std::optional<std::string>>> next() {
    if (!window_start_) window_start_ = std::chrono::steady_clock::now();
    auto chunk = co_await exchange_.next_chunk();
    if (!chunk) co_return unexpected(watch_.stopped(target_, chunk.error()));
    if (*chunk && below_least_rate((*chunk)->size())) co_return unexpected(watch_.too_slow(target_));
    co_return std::move(*chunk);
  }

  void abandon() { exchange_.abandon(); }

 private:
  // The bytes of the current window against the least the window must bring.
  bool below_least_rate(std::size_t bytes) {
    const auto window = watch_.limits().slow_window;
    if (window.count() <= 0) return false;
    window_bytes_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - *window_start_ < window) return false;
    const auto least = static_cast<std::uint64_t>(window.count()) * watch_.limits().slow_rate / 1000;
    if (window_bytes_ < least) return true;
    window_start_ = now;
    window_bytes_ = 0;
    return false;
  }

  http::Exchange exchange_;
  DownloadWatch watch_;
  DownloadTarget target_;
  std::optional<std::chrono::steady_clock::time_point> window_start_;  // from the first wait
  std::uint64_t window_bytes_ = 0;
};

// An empty file needs no request: only its hash is checked.
Task<StoreResult<void>> make_empty_part(asio::thread_pool& pool, std::string sha256, std::filesystem::path part) {
  if (sha256 != kEmptySha256) co_return unexpected(error("An empty file cannot have that hash", StoreErrorKind::Integrity));
  auto make_empty = [part]() -> StoreResult<void> {
    std::error_code code;
    auto writer = platform::FileWriter::open(part, platform::FileWriter::Mode::Truncate, code);
    if (code) return unexpected(files_error(code));
    if (auto closed = writer.close()) return unexpected(files_error(closed));
    return {};
  };
  co_return co_await run_blocking_or(pool, std::move(make_empty), background_task_failed);
}

// The bytes an earlier attempt left in the part file; a part longer than the
// file it is for goes.
Task<StoreResult<std::uint64_t>> measure_part(asio::thread_pool& pool, std::filesystem::path part, std::uint64_t size) {
  auto look_at_part = [part, size]() -> StoreResult<std::uint64_t> {
    std::error_code code;
    const auto info = platform::file_info(part, platform::Links::Follow, code);
    if (code) return std::uint64_t{0};
    if (info.size > size) {
      if (auto removed = platform::remove_file(part)) return unexpected(files_error(removed));
      return std::uint64_t{0};
    }
    return info.size;
  };
  co_return co_await run_blocking_or(pool, std::move(look_at_part), background_task_failed);
}

// The running hash over the bytes now in the part file.
Task<StoreResult<Sha256>> rehash_part(asio::thread_pool& pool, std::filesystem::path part) {
  auto rehash = [part]() -> StoreResult<Sha256> {
    auto state = hash_file_blocking(part);
    if (!state) return unexpected(files_error(state.error()));
    return std::move(*state);
  };
  co_return co_await run_blocking_or(pool, std::move(rehash), background_task_failed);
}

// The answer that carries the missing bytes; `whole` when the host sent the
// whole file instead.
struct MissingBytes {
  http::Exchange exchange;
  bool whole = false;
};

// Asks for the bytes from `offset` on and checks that the answer holds them:
// from the start, 200; resuming, 206 from exactly that offset, or 200 with
// the whole file.
Task<StoreResult<MissingBytes>> request_missing(std::shared_ptr<http::Client> client, asio::thread_pool& pool,
                                                DownloadWatch watch, DownloadTarget target, std::uint64_t offset) {
  http::Request request;
  request.url = target.url;
  request.large_body = true;
  watch.apply(request);
  if (offset > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
  auto started = co_await client->start(std::move(request));
  if (!started) co_return unexpected(watch.stopped(target, started.error()));
  http::Exchange exchange = std::move(*started);
  auto head = co_await exchange.head();
  if (!head) co_return unexpected(watch.stopped(target, head.error()));

  const int status = head->status;
  if (status == 200) co_return MissingBytes{std::move(exchange), offset > 0};
  if (status != 206) {
    co_return unexpected(
        error(target.host + " answered " + std::to_string(status) + " for a game file", StoreErrorKind::Network));
  }
  if (offset == 0) co_return unexpected(error(target.host + " answered 206 for a game file", StoreErrorKind::Network));
  const auto range = head->header("Content-Range");
  const auto start = content_range_start(range ? std::optional<std::string_view>(*range) : std::nullopt);
  if (!start || *start != offset) {
    // A host that keeps placing its ranges elsewhere would block the resume
    // for good: drop the partial so the next attempt asks for the whole file.
    exchange.abandon();
    auto drop_part = [part = target.part]() -> StoreResult<void> {
      platform::remove_file(part);
      return {};
    };
    (void)co_await run_blocking_or(pool, std::move(drop_part), background_task_failed);
    co_return unexpected(error(target.host + " sent the wrong part of a file", StoreErrorKind::Network));
  }
  co_return MissingBytes{std::move(exchange), false};
}

// Writes the gathered batch at the end of the part file, direct when the
// file system takes it and the batch is aligned, through the system's cache
// otherwise, and feeds it to the hash on another thread of the pool
// meanwhile. Blocking.
StoreResult<void> write_batch(PartFile& file, const std::filesystem::path& part, const Parallel& parallel) {
  const std::string_view bytes(file.batch.data(), file.held);
  const bool aligned = file.position % kAlignment == 0 && bytes.size() % kAlignment == 0;
  const bool direct = file.direct_possible && aligned;
  if (direct != file.direct_on) {
    if (auto failed = file.writer.set_direct(direct)) {
      if (!direct) return unexpected(files_error(failed));
      file.direct_possible = false;
    } else {
      file.direct_on = direct;
    }
  }
  std::error_code failed;
  parallel.for_each(2, [&](std::size_t i) {
    if (i == 0) {
      file.hash.update(bytes);
    } else {
      failed = file.writer.write_all(bytes);
    }
  });
  if (failed && file.direct_on && failed == std::errc::invalid_argument) {
    // A file system that took the flag but refuses the write: the rest of
    // the batch, and every batch after it, through the cache.
    file.direct_possible = false;
    file.direct_on = false;
    if (auto off = file.writer.set_direct(false)) return unexpected(files_error(off));
    std::error_code code;
    const auto info = platform::file_info(part, platform::Links::Follow, code);
    if (code) return unexpected(files_error(code));
    if (info.size < file.position || info.size > file.position + bytes.size()) return unexpected(files_error(failed));
    failed = file.writer.write_all(bytes.substr(static_cast<std::size_t>(info.size - file.position)));
  }
  if (failed) return unexpected(files_error(failed));
  file.position += bytes.size();
  file.held = 0;
  return {};
}

// Writes what is gathered, if anything, and counts it as downloaded.
Task<std::optional<StoreError>> write_held(asio::thread_pool& pool, std::shared_ptr<PartFile> file,
                                           std::filesystem::path part, ByteReport report) {
  const std::size_t held = file->held;
  if (held == 0) co_return std::nullopt;
  auto write = [file, part, parallel = parallel_on(pool, 2)]() { return write_batch(*file, part, parallel); };
  auto wrote = co_await run_blocking_or(pool, std::move(write), background_task_failed);
  if (!wrote) co_return std::move(wrote).error();
  report(static_cast<std::int64_t>(held));
  co_return std::nullopt;
}

// A batch that a slow transfer has been filling for this long is written as
// it is, so that the progress and the part file keep up with what arrived.
constexpr std::chrono::seconds kLongestGather{1};

// Writes the body into the open part file, a batch at a time; the failure
// that ended it, or none at the end of the body. Bytes are counted once they
// are written, so the part file always holds every byte counted. The first
// piece is written at once, so that the transfer shows from its start;
// whatever is gathered when the transfer stops (a cancel, a stall, a body
// larger than listed) is written before this returns, and the next attempt
// resumes after it. The body and the file belong to the awaiting
// receive_into_part.
Task<std::optional<StoreError>> receive_pieces(asio::thread_pool& pool, WatchedBody* body,
                                               std::shared_ptr<PartFile> file, std::filesystem::path part,
                                               std::uint64_t size, ByteReport report) {
  std::uint64_t written = file->position;
  std::optional<StoreError> stopped;
  bool first = true;
  auto gather_started = std::chrono::steady_clock::now();
  for (;;) {
    auto next = co_await body->next();
    if (!next) {
      stopped = std::move(next).error();
      break;
    }
    if (!*next) break;
    const std::string piece = std::move(**next);
    if (piece.size() > size - written) {
      stopped = error("A game file is larger than its release says", StoreErrorKind::Integrity);
      break;
    }
    written += piece.size();
    std::string_view rest = piece;
    while (!rest.empty()) {
      if (file->held == 0) gather_started = std::chrono::steady_clock::now();
      const std::size_t take = std::min(file->batch_limit() - file->held, rest.size());
      std::memcpy(file->batch.data() + file->held, rest.data(), take);
      file->held += take;
      rest.remove_prefix(take);
      if (first || file->held == file->batch_limit() ||
          std::chrono::steady_clock::now() - gather_started >= kLongestGather) {
        first = false;
        if (auto failed = co_await write_held(pool, file, part, report)) co_return failed;
      }
    }
  }
  auto failed = co_await write_held(pool, file, part, report);
  if (stopped) co_return stopped;
  co_return failed;
}

// Receives the body into the part file after the `offset` bytes `hash`
// covers, and gives the hash of the whole part. The part is on the disk when
// this succeeds.
Task<StoreResult<Sha256>> receive_into_part(asio::thread_pool& pool, WatchedBody body, DownloadTarget target,
                                            std::uint64_t offset, Sha256 hash, ByteReport report) {
  auto file = std::make_shared<PartFile>();
  file->hash = std::move(hash);
  file->position = offset;
  const auto mode = offset > 0 ? platform::FileWriter::Mode::Append : platform::FileWriter::Mode::Truncate;
  // Direct writes pay for files of at least a whole batch; a smaller one is
  // written once, through the cache.
  const bool try_direct = target.size - offset >= kWriteBatch;
  auto open_part = [file, part = target.part, mode, try_direct, size = target.size, offset]() -> StoreResult<void> {
    std::error_code code;
    file->writer = platform::FileWriter::open(part, mode, code);
    if (code) return unexpected(files_error(code));
    // A file smaller than a batch gets a batch of its own size.
    const std::uint64_t rest = size - offset + offset % kAlignment;
    file->batch_size = static_cast<std::size_t>(
        std::min<std::uint64_t>(kWriteBatch, (rest + kAlignment - 1) / kAlignment * kAlignment));
    file->batch = platform::PageMemory(file->batch_size);
    file->direct_possible = try_direct && !file->writer.set_direct(true);
    file->direct_on = file->direct_possible;
    return {};
  };
  auto opened = co_await run_blocking_or(pool, std::move(open_part), background_task_failed);
  if (!opened) co_return unexpected(std::move(opened).error());

  std::optional<StoreError> failure =
      co_await receive_pieces(pool, &body, file, target.part, target.size, std::move(report));
  if (failure) {
    body.abandon();
    co_await close_quietly(pool, file);
    co_return unexpected(std::move(*failure));
  }
  // Flushed to the disk here, on the blocking pool beside the other
  // downloads, before the caller can move the file into a version.
  auto close_part = [file]() -> StoreResult<void> {
    if (auto failed = file->writer.flush_to_disk()) return unexpected(files_error(failed));
    if (auto failed = file->writer.close()) return unexpected(files_error(failed));
    return {};
  };
  auto closed = co_await run_blocking_or(pool, std::move(close_part), background_task_failed);
  if (!closed) co_return unexpected(std::move(closed).error());
  co_return std::move(file->hash);
}

// The part file must now be exactly the listed content; one that is not goes.
Task<StoreResult<void>> verify_part(asio::thread_pool& pool, DownloadTarget target, std::string digest) {
  auto verify = [target, digest]() -> StoreResult<void> {
    std::error_code code;
    const auto info = platform::file_info(target.part, platform::Links::Follow, code);
    if (code) return unexpected(files_error(code));
    if (info.size == target.size && digest == target.sha256) return {};
    platform::remove_file(target.part);
    return unexpected(error("A downloaded game file did not match its release", StoreErrorKind::Integrity));
  };
  co_return co_await run_blocking_or(pool, std::move(verify), background_task_failed);
}

}  // namespace

Task<StoreResult<void>> Store::download_file(std::string sha256, std::uint64_t size, std::filesystem::path part,
                                             std::function<void(std::int64_t)> progress, CancelToken token) const {
  // The hash comes straight from callers (the cover loader too): check it
  // before it goes into an address.
  if (auto broken = check_sha256_hex(sha256); !broken) {
    co_return unexpected(error("Cannot download a game file: " + broken.error(), StoreErrorKind::Refused));
  }
  if (size == 0) co_return co_await make_empty_part(pool_, std::move(sha256), std::move(part));
  const ByteReport report{std::move(progress)};

  // Resume from what an earlier attempt left, when its bytes still hash to
  // what they did; a part that changed under us starts again.
  auto measured = co_await measure_part(pool_, part, size);
  if (!measured) co_return unexpected(std::move(measured).error());
  std::uint64_t offset = *measured;
  Sha256 hash;
  if (offset > 0) {
    auto rehashed = co_await rehash_part(pool_, part);
    if (!rehashed) co_return unexpected(std::move(rehashed).error());
    if (rehashed->size() == offset) {
      hash = std::move(*rehashed);
      report(static_cast<std::int64_t>(offset));
    } else {
      offset = 0;
    }
  }

  const Url url = object_url(sha256);
  DownloadTarget target{sha256, size, part, url.href(), url.host().value_or("")};
  if (offset < size) {
    const DownloadWatch watch(std::move(token), limits_);
    auto answer = co_await request_missing(client_, pool_, watch, target, offset);
    if (!answer) co_return unexpected(std::move(answer).error());
    if (answer->whole) {
      // The host sent the whole file: count again from its start.
      report(-static_cast<std::int64_t>(offset));
      offset = 0;
      hash = Sha256();
    }
    WatchedBody body(std::move(answer->exchange), watch, target);
    auto received = co_await receive_into_part(pool_, std::move(body), target, offset, std::move(hash), report);
    if (!received) co_return unexpected(std::move(received).error());
    hash = std::move(*received);
  }
  co_return co_await verify_part(pool_, std::move(target), hash.hex());
}

}  // namespace launcher_core
