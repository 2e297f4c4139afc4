#include "core/store/store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "core/log/log.h"
#include "platform/file_info.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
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

// What the download keeps between steps: the open part file and the running
// hash of its content, both used by the file jobs on the blocking pool.
struct PartFile {
  platform::FileWriter writer;
  Sha256 hash;
};

}  // namespace

namespace store {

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

}  // namespace store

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
  auto client = store::http_client(user_agent);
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

  std::string body;
  if (declared) body.reserve(static_cast<std::size_t>(*declared));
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
    body += **chunk;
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
    if (auto broken = validate_release(*release)) return unexpected(not_understood(*broken));
    if (release->game != game || release->channel != channel || release->platform != platform) {
      return unexpected(error("The release at " + game + "/" + channel + "/" + std::string(platform_name(platform)) +
                                  " is signed for somewhere else",
                              StoreErrorKind::Refused));
    }
    return std::optional<Release>(std::move(*release));
  };
  co_return co_await run_blocking(pool_, std::move(open));
}

Task<StoreResult<void>> Store::download_file(std::string sha256, std::uint64_t size, std::filesystem::path part,
                                             std::function<void(std::int64_t)> progress, CancelToken token) const {
  using Result = StoreResult<void>;
  // The hash comes straight from callers (the cover loader too): check it
  // before it goes into an address.
  if (auto broken = check_sha256_hex(sha256)) {
    co_return unexpected(error("Cannot download a game file: " + *broken, StoreErrorKind::Refused));
  }
  auto report = [&progress](std::int64_t delta) {
    if (progress && delta != 0) progress(delta);
  };

  // An empty file needs no request.
  if (size == 0) {
    if (sha256 != kEmptySha256) co_return unexpected(error("An empty file cannot have that hash", StoreErrorKind::Integrity));
    auto make_empty = [part]() -> Result {
      std::error_code code;
      auto writer = platform::FileWriter::open(part, platform::FileWriter::Mode::Truncate, code);
      if (code) return unexpected(store::files_error(code));
      if (auto closed = writer.close()) return unexpected(store::files_error(closed));
      return {};
    };
    co_return co_await store::file_job(pool_, std::move(make_empty));
  }

  // What an earlier attempt left.
  auto look_at_part = [part, size]() -> StoreResult<std::uint64_t> {
    std::error_code code;
    const auto info = platform::file_info(part, platform::Links::Follow, code);
    if (code) return std::uint64_t{0};
    if (info.size > size) {
      if (auto removed = platform::remove_file(part)) return unexpected(store::files_error(removed));
      return std::uint64_t{0};
    }
    return info.size;
  };
  auto looked = co_await store::file_job(pool_, std::move(look_at_part));
  if (!looked) co_return unexpected(std::move(looked).error());
  std::uint64_t offset = *looked;

  // The running hash covers the bytes already in the file.
  Sha256 hash;
  if (offset > 0) {
    auto rehash_part = [part]() -> StoreResult<Sha256> {
      auto state = store::hash_file_blocking(part);
      if (!state) return unexpected(store::files_error(state.error()));
      return std::move(*state);
    };
    auto hashed = co_await store::file_job(pool_, std::move(rehash_part));
    if (!hashed) co_return unexpected(std::move(hashed).error());
    if (hashed->size() == offset) {
      hash = std::move(*hashed);
      report(static_cast<std::int64_t>(offset));
    } else {
      offset = 0;  // the file changed under us: start again
    }
  }

  const std::string url_text = object_url(sha256).href();
  const std::string host = object_url(sha256).host().value_or("");

  // Fetch what is missing, resuming from the partial file.
  if (offset < size) {
    http::Request request;
    request.url = url_text;
    request.cancel = token;
    request.stall_timeout = limits_.download_stall;
    if (offset > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
    const std::string stall_text =
        "deadline has elapsed: nothing arrived for " + std::to_string(limits_.download_stall.count()) + " ms";
    auto stopped = [&url_text, &host, &stall_text](const http::Error& failure) -> StoreError {
      if (failure.kind == http::ErrorKind::Cancelled) return StoreError::cancelled();
      if (failure.kind == http::ErrorKind::Stalled) {
        return store::download_stopped(url_text, host, stall_text);
      }
      return store::download_stopped(url_text, host, failure.description);
    };

    auto started = co_await client_->start(std::move(request));
    if (!started) co_return unexpected(stopped(started.error()));
    http::Exchange exchange = std::move(*started);
    auto head = co_await exchange.head();
    if (!head) co_return unexpected(stopped(head.error()));

    const int status = head->status;
    if (status == 206) {
      if (offset == 0) {
        co_return unexpected(error(host + " answered 206 for a game file", StoreErrorKind::Network));
      }
      const auto range = head->header("Content-Range");
      const auto start = store::content_range_start(range ? std::optional<std::string_view>(*range) : std::nullopt);
      if (!start || *start != offset) {
        // A host that keeps placing its ranges elsewhere would block the
        // resume for good: drop the partial so the next attempt asks for the
        // whole file.
        exchange.abandon();
        auto drop_part = [part]() -> Result {
          platform::remove_file(part);
          return {};
        };
        auto dropped = co_await store::file_job(pool_, std::move(drop_part));
        (void)dropped;
        co_return unexpected(error(host + " sent the wrong part of a file", StoreErrorKind::Network));
      }
    } else if (status == 200) {
      if (offset > 0) {
        // The host sent the whole file: count again from its start.
        report(-static_cast<std::int64_t>(offset));
        offset = 0;
        hash = Sha256();
      }
    } else {
      co_return unexpected(
          error(host + " answered " + std::to_string(status) + " for a game file", StoreErrorKind::Network));
    }

    auto file = std::make_shared<PartFile>();
    file->hash = std::move(hash);
    const auto mode = offset > 0 ? platform::FileWriter::Mode::Append : platform::FileWriter::Mode::Truncate;
    auto open_part = [file, part, mode]() -> Result {
      std::error_code code;
      file->writer = platform::FileWriter::open(part, mode, code);
      if (code) return unexpected(store::files_error(code));
      return {};
    };
    auto opened = co_await store::file_job(pool_, std::move(open_part));
    if (!opened) co_return unexpected(std::move(opened).error());

    std::uint64_t written = offset;
    // The slow-transfer check: the bytes of the current window against the
    // least the window must bring.
    using SteadyClock = std::chrono::steady_clock;
    const auto window = limits_.slow_window;
    auto window_start = SteadyClock::now();
    std::uint64_t window_bytes = 0;
    const auto window_least = [&] {
      const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(window.count(), 0));
      return ms * limits_.slow_rate / 1000;
    };
    for (;;) {
      auto chunk = co_await exchange.next_chunk();
      if (chunk && *chunk && window.count() > 0) {
        window_bytes += (*chunk)->size();
        const auto now = SteadyClock::now();
        if (now - window_start >= window) {
          if (window_bytes < window_least()) {
            exchange.abandon();
            auto close_after_slow = [file]() -> Result {
              file->writer.close();
              return {};
            };
            // The download has already failed; a failed close adds nothing to it.
            auto closed = co_await store::file_job(pool_, std::move(close_after_slow));
            (void)closed;
            co_return unexpected(store::download_stopped(
                url_text, host,
                "the transfer stayed below " + std::to_string(limits_.slow_rate) + " bytes a second for " +
                    std::to_string(window.count()) + " ms"));
          }
          window_start = now;
          window_bytes = 0;
        }
      }
      if (!chunk) {
        exchange.abandon();
        auto close_after_stop = [file]() -> Result {
          file->writer.close();
          return {};
        };
        // The download has already failed; a failed close adds nothing to it.
        auto closed = co_await store::file_job(pool_, std::move(close_after_stop));
        (void)closed;
        co_return unexpected(stopped(chunk.error()));
      }
      if (!*chunk) break;
      auto piece = std::make_shared<std::string>(std::move(**chunk));
      if (piece->size() > size - written) {
        exchange.abandon();
        auto close_after_overflow = [file]() -> Result {
          file->writer.close();
          return {};
        };
        // The download has already failed; a failed close adds nothing to it.
        auto closed = co_await store::file_job(pool_, std::move(close_after_overflow));
        (void)closed;
        co_return unexpected(error("A game file is larger than its release says", StoreErrorKind::Integrity));
      }
      written += piece->size();
      // One job per chunk: hashed while it is in memory, then written.
      auto write_piece = [file, piece]() -> Result {
        file->hash.update(*piece);
        if (auto failed = file->writer.write_all(*piece)) return unexpected(store::files_error(failed));
        return {};
      };
      auto wrote = co_await store::file_job(pool_, std::move(write_piece));
      if (!wrote) {
        exchange.abandon();
        auto close_after_failed_write = [file]() -> Result {
          file->writer.close();
          return {};
        };
        // The download has already failed; a failed close adds nothing to it.
        auto closed = co_await store::file_job(pool_, std::move(close_after_failed_write));
        (void)closed;
        co_return unexpected(std::move(wrote).error());
      }
      report(static_cast<std::int64_t>(piece->size()));
    }
    // Flushed to the disk here, on the blocking pool beside the other
    // downloads, before the caller can move the file into a version.
    auto close_part = [file]() -> Result {
      if (auto failed = file->writer.flush_to_disk()) return unexpected(store::files_error(failed));
      if (auto failed = file->writer.close()) return unexpected(store::files_error(failed));
      return {};
    };
    auto closed = co_await store::file_job(pool_, std::move(close_part));
    if (!closed) co_return unexpected(std::move(closed).error());
    hash = std::move(file->hash);
  }

  // The file must now be exactly the listed content.
  const std::string digest = hash.hex();
  auto verify_part = [part, size, sha256, digest]() -> Result {
    std::error_code code;
    const auto info = platform::file_info(part, platform::Links::Follow, code);
    if (code) return unexpected(store::files_error(code));
    if (info.size == size && digest == sha256) return {};
    platform::remove_file(part);
    return unexpected(error("A downloaded game file did not match its release", StoreErrorKind::Integrity));
  };
  co_return co_await store::file_job(pool_, std::move(verify_part));
}

}  // namespace launcher_core
