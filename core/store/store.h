#pragma once
// The release store: the launcher's client of the release host. Bounded
// fetches of documents, the signed release fetch, and the resumable download
// of game files by content hash.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/common/store_error.h"
#include "core/hash/hash.h"
#include "core/http/http_client.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"
#include "core/schema/platform.h"
#include "core/schema/release.h"
#include "core/signing/signing.h"
#include "core/url/url.h"

namespace launcher_core {

class Store {
 public:
  struct Limits {
    // One bounded GET, request and whole body together.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // The largest body of a bounded GET.
    std::uint64_t max_bytes = 33'554'432;
    // A download's longest wait for the answer, and for each next piece.
    std::chrono::milliseconds download_stall{std::chrono::seconds(30)};
    // A download whose body arrives slower than slow_rate bytes a second over
    // a whole slow_window has stalled too: a host that trickles a byte now
    // and then would otherwise hold the install for ever.
    std::chrono::milliseconds slow_window{std::chrono::seconds(60)};
    std::uint64_t slow_rate = 1024;
  };

  // Parses the root (its path is made to end in "/") and builds the HTTP
  // client from the user agent; or "{root}: {why}".
  static Expected<std::shared_ptr<Store>, std::string> create(std::string_view root,
                                                              std::vector<TrustedKey> trusted_keys,
                                                              std::string_view user_agent,
                                                              asio::thread_pool& blocking_pool);
  // The same with a client the caller built (shared with the accounts
  // client, or trusting a test CA) and limits of its own.
  static Expected<std::shared_ptr<Store>, std::string> create(std::string_view root,
                                                              std::vector<TrustedKey> trusted_keys,
                                                              std::shared_ptr<http::Client> client,
                                                              asio::thread_pool& blocking_pool, Limits limits);

  const Url& root() const { return root_; }
  const std::vector<TrustedKey>& trusted_keys() const { return trusted_keys_; }
  const Limits& limits() const { return limits_; }
  const std::shared_ptr<http::Client>& client() const { return client_; }
  asio::thread_pool& blocking_pool() const { return pool_; }

  // root joined with "games/{game}/{channel}/{platform}.json".
  Url release_url(std::string_view game, std::string_view channel, Platform platform) const;
  // root joined with "objects/{first two digits}/{hash}".
  Url object_url(std::string_view sha256) const;

  // The whole body of a GET; none on 404.
  Task<StoreResult<std::optional<std::string>>> get_bounded(Url url) const;

  // The signed, valid release at its place; none when the host has none.
  Task<StoreResult<std::optional<Release>>> fetch_release(std::string game, std::string channel,
                                                          Platform platform) const;

  // Downloads the game file with this SHA-256 and size into `part`, resuming
  // from what is there, and succeeds only when `part` then holds exactly those
  // bytes. `progress` gets every change of the counted bytes (negative when
  // bytes are taken back), on the download's task.
  Task<StoreResult<void>> download_file(std::string sha256, std::uint64_t size, std::filesystem::path part,
                                        std::function<void(std::int64_t)> progress, CancelToken token) const;

 private:
  Store(Url root, std::vector<TrustedKey> keys, std::shared_ptr<http::Client> client, asio::thread_pool& pool,
        Limits limits);

  Url root_;
  std::vector<TrustedKey> trusted_keys_;
  std::shared_ptr<http::Client> client_;
  asio::thread_pool& pool_;
  Limits limits_;
};

// The HTTP client of the store: the user agent, the system's certificate
// store and a 30-second connect limit; or why it cannot be built.
Expected<std::shared_ptr<http::Client>, std::string> http_client(std::string_view user_agent);

// "Could not write the game's files: {description}", kind Files.
StoreError files_error(std::string_view description);
StoreError files_error(const std::error_code& error);

// Logs "{url}: {reason}" (Warn, launcher_core::store) and gives "The
// download from {host} stopped", kind Network.
StoreError download_stopped(std::string_view url, std::string_view host, std::string_view reason);

// The first byte position a Content-Range value states ("bytes 100-199/200"
// gives 100), or none.
std::optional<std::uint64_t> content_range_start(std::optional<std::string_view> header);

// The SHA-256 state after the whole content of a file, read in 1 MiB pieces,
// left open so that more bytes can follow. Blocking.
Expected<Sha256, std::error_code> hash_file_blocking(const std::filesystem::path& path);


}  // namespace launcher_core
