#include "core/store/store.h"

#include <sstream>
#include <thread>

#include <sys/mount.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/log/log.h"
#include "tests/support/fault_server.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"
#include "tests/support/test_ca.h"

namespace launcher_core {
namespace {

using namespace std::chrono_literals;
using test_support::FaultServer;
using Connection = FaultServer::Connection;
using ServerRequest = FaultServer::Request;

// The hash that download_file accepts for a file of size 0. Its upper-case copy is refused, which
// shows that the spelling of a hash counts and not just its value.
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Captures the store's log records for one test.
class LogCapture {
 public:
  // The sink keeps a reference to text_ and writes into it, so the stream has to exist first; the
  // order of the members below sees to that.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
    // Gives records of the form "level logger message", which is why the tests search for text
    // such as "warning launcher_core::store " followed by a URL.
    sink_->set_pattern("%l %n %v");
    log::configure({sink_}, [](std::string_view) { return spdlog::level::info; });
  }
  // Configures the log again with no sinks, since the captured sink writes to a stream that dies
  // with this object.
  ~LogCapture() { log::configure({}, [](std::string_view) { return spdlog::level::info; }); }
  // Flushes before copying, so that records already written to the sink are in the text. May be
  // called more than once; the text only grows.
  std::string text() {
    sink_->flush();
    return text_.str();
  }

 private:
  // Must stay above sink_: members are built in this order and destroyed in reverse, so the stream
  // outlives this object's hold on the sink.
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Answers GETs of the bytes, honouring "Range: bytes=N-" as a host should.
FaultServer::Handler ranged(std::string bytes) {
  // Holds its own copy of the bytes, because the handler is called long after ranged has returned.
  return [bytes](const ServerRequest& request, Connection& c) {
    const auto range = request.header("Range");
    if (!range) {
      c.send(200, {}, bytes);
      return;
    }
    // Skips the six characters of "bytes=" and lets stoull stop at the dash: "bytes=1000-" gives
    // 1000.
    const std::size_t start = std::stoull(range->substr(6));
    // The last position is inclusive, hence the minus one: 5000 bytes from 1000 are announced as
    // "bytes 1000-4999/5000".
    c.send(206, {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(bytes.size() - 1) + "/" +
                                       std::to_string(bytes.size())}},
           std::string_view(bytes).substr(start));
  };
}

class StoreTest : public ::testing::Test {
 protected:
  // Runs before each test. The proxy exception is set before the client is made, so that requests
  // to the local hosts go straight to them whatever proxy the machine has configured. It is an
  // environment variable and so stays set for the process.
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    client = *http::Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
    // Makes only the folder. The part file itself is absent at the start of a test, so a first
    // download is a fresh one unless the test writes a partial itself.
    std::filesystem::create_directories(part.parent_path());
  }

  std::shared_ptr<Store> store_at(const std::string& root, Store::Limits limits = {}) {
    // The folder's own key is the only one trusted, so a release signed with another key must be
    // refused.
    auto made = Store::create(root, {folder.trusted_key()}, client, runtime.blocking_pool(), limits);
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  // A store on the fault server; only tests of the time limits shorten them.
  std::shared_ptr<Store> fault_store(Store::Limits limits = {}) { return store_at(server.url("/"), limits); }

  template <class T>
  T run(Task<T> task) {
    // Blocks the test's thread until the task has finished, so what follows can look at files and
    // results without waiting.
    return block_on(runtime.executor(), std::move(task));
  }

  // Downloads and gives the result, with the sum and the list of progress
  // deltas.
  struct Download {
    StoreResult<void> result;
    // In the order they were reported. A delta can be negative: a restarted file takes back the
    // bytes it had counted.
    std::vector<std::int64_t> deltas;
    // The net progress. For deltas of 1000, -1000 and then 5000 bytes of body it gives 5000, the
    // size of the file.
    std::int64_t total() const {
      std::int64_t sum = 0;
      for (auto d : deltas) sum += d;
      return sum;
    }
  };
  // Writes to the fixture's part path and does not clear it first, so a test prepares a resume by
  // writing bytes there beforehand.
  Download download(const Store& store, const std::string& sha, std::uint64_t size, CancelToken token = {}) {
    // Shared, so that copies of the callback append to one list; it is copied out only after run
    // has returned.
    auto deltas = std::make_shared<std::vector<std::int64_t>>();
    auto result = run(store.download_file(sha, size, part, [deltas](std::int64_t d) { deltas->push_back(d); }, token));
    return Download{std::move(result), *deltas};
  }

  // Declared first and so destroyed last, after the client and the hosts. The stores use its
  // blocking pool.
  Runtime runtime{2, 2};
  // The folder, the nginx host and the part path are built from this directory, so it has to be
  // declared above them.
  test_support::TempDir dir;
  test_support::ReleaseFolder folder{dir / "release site"};
  // Serves the same directory that folder publishes into, so a file added there can be fetched
  // without a further step.
  test_support::NginxHost host{dir / "release site"};
  FaultServer server;
  std::shared_ptr<http::Client> client;
  std::filesystem::path part = dir / "downloads" / "file.part";
};

TEST_F(StoreTest, RootAndAddresses) {
  // 64 characters starting with "ab", to show that the first two become the folder in an object's
  // address.
  const std::string hash = std::string("ab") + std::string(62, '0');
  struct Case {
    std::string root;
    std::string want_root;
  };
  // The missing slash goes at the end of the path, not of the whole text: "/a/base?q=1" becomes
  // "/a/base/?q=1", and a query or fragment stays as it was. Without that slash a relative address
  // would replace "base" instead of extending it.
  for (const Case& c : std::vector<Case>{{"https://h.example/base", "https://h.example/base/"},
                                         {"https://h.example", "https://h.example/"},
                                         {"https://h.example/base/?q=1#f", "https://h.example/base/?q=1#f"},
                                         {"https://h.example/a/base?q=1", "https://h.example/a/base/?q=1"}}) {
    auto store = store_at(c.root);
    EXPECT_EQ(store->root().href(), c.want_root);
  }
  auto store = store_at("https://h.example/base");
  EXPECT_EQ(store->release_url("moss", "stable", Platform::Win32X64).href(),
            "https://h.example/base/games/moss/stable/win32-x64.json");
  EXPECT_EQ(store->object_url(hash).href(), "https://h.example/base/objects/ab/" + hash);

  auto bad = Store::create("not a url", {}, client, runtime.blocking_pool(), {});
  ASSERT_FALSE(bad);
  // rfind at position 0 finds the text only at the very start, so this checks the prefix and
  // leaves the parser's own words open.
  EXPECT_EQ(bad.error().rfind("not a url: ", 0), 0u) << bad.error();
}

TEST_F(StoreTest, BoundedGetJudgesTheAnswer) {
  LogCapture log;
  server.route("/missing", [](const ServerRequest&, Connection& c) { c.send(404, {}, "<html>gone</html>"); });
  server.route("/empty", [](const ServerRequest&, Connection& c) { c.send(204, {}, ""); });
  server.route("/forbidden", [](const ServerRequest&, Connection& c) { c.send(403, {}, ""); });
  server.route("/broken", [](const ServerRequest&, Connection& c) { c.send(500, {}, ""); });
  server.route("/silent", [](const ServerRequest&, Connection& c) { c.hold(); });
  server.route("/slow", [](const ServerRequest&, Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    for (int i = 0; i < 100 && c.pause(50ms) && c.write("x"); ++i) {
    }
  });
  server.route("/cut", [](const ServerRequest&, Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhalf");
    c.close();
  });
  auto store = fault_store({.timeout = 1s});
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/x";

  EXPECT_EQ(*run(store->get_bounded(*parse_url(server.url("/missing")))), std::nullopt);
  EXPECT_EQ(*run(store->get_bounded(*parse_url(server.url("/empty")))), std::string());

  struct Case {
    std::string url;
    std::string message;
    StoreErrorKind kind;
  };
  const std::vector<Case> cases = {
      {server.url("/forbidden"), server.url("/forbidden") + " answered 403", StoreErrorKind::Network},
      {server.url("/broken"), server.url("/broken") + " answered 500", StoreErrorKind::Network},
      {server.url("/silent"), server.url("/silent") + " took too long to answer", StoreErrorKind::Network},
      {server.url("/slow"), server.url("/slow") + " took too long to answer", StoreErrorKind::Network},
      {server.url("/cut"), "Could not read from " + server.url("/cut"), StoreErrorKind::Network},
      {closed, "Could not reach " + closed, StoreErrorKind::Network},
  };
  for (const auto& c : cases) {
    auto result = run(store->get_bounded(*parse_url(c.url)));
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error(), StoreError(c.message, c.kind));
  }
  // Only the transport failures are logged, with the URL and curl's words.
  const std::string logged = log.text();
  EXPECT_NE(logged.find("warning launcher_core::store " + server.url("/cut") + ": "), std::string::npos) << logged;
  EXPECT_NE(logged.find("warning launcher_core::store " + closed + ": "), std::string::npos) << logged;
  EXPECT_EQ(logged.find("/forbidden"), std::string::npos);
}

TEST_F(StoreTest, BoundedGetAcceptsExactlyTheCap) {
  // The real cap (32 MiB), from nginx (declared length) and from the fault
  // server (chunked, no length).
  const std::uint64_t cap = Store::Limits{}.max_bytes;
  // Exactly as long as the cap. One byte more makes the case that must be refused, so the limit is
  // inclusive.
  const std::string body(cap, 'b');
  test_support::write_file(folder.root() / "exact.bin", body);
  test_support::write_file(folder.root() / "over.bin", body + "b");
  auto chunked = [](std::size_t n) {
    return [n](const ServerRequest&, Connection& c) {
      c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      // Sent in pieces of 1 MiB: 32 of them for the cap, and a 33rd of a single byte for the body
      // that is one over.
      const std::string piece(1 << 20, 'c');
      std::size_t left = n;
      while (left > 0) {
        const std::size_t k = std::min(left, piece.size());
        char size_line[32];
        // Chunk sizes are written in hexadecimal: a full piece of 1048576 bytes is announced as
        // "100000".
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", k);
        // A failed write ends the handler, as when the client hangs up on a body that has passed
        // the cap.
        if (!c.write(size_line) || !c.write(std::string_view(piece).substr(0, k)) || !c.write("\r\n")) return;
        left -= k;
      }
      // The chunk of size zero ends the body; without it the client could not tell that the answer
      // was complete.
      c.write("0\r\n\r\n");
    };
  };
  server.route("/exact", chunked(cap));
  server.route("/over", chunked(cap + 1));
  // Generous deadlines: this is about the cap, on slow machines too.
  auto nginx_store = store_at(host.url(), {.timeout = 10min});
  auto fault = store_at(server.url("/"), {.timeout = 10min});
  for (const auto& [store, url] : std::vector<std::pair<std::shared_ptr<Store>, std::string>>{
           {nginx_store, host.url("exact.bin")}, {fault, server.url("/exact")}}) {
    auto got = run(store->get_bounded(*parse_url(url)));
    ASSERT_TRUE(got && *got) << url;
    EXPECT_EQ((*got)->size(), cap);
  }
  for (const auto& [store, url] : std::vector<std::pair<std::shared_ptr<Store>, std::string>>{
           {nginx_store, host.url("over.bin")}, {fault, server.url("/over")}}) {
    auto got = run(store->get_bounded(*parse_url(url)));
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), StoreError(url + " is too large", StoreErrorKind::Refused));
  }
}

TEST_F(StoreTest, FetchReleaseChecksSignatureContentAndPlace) {
  const Release moss = test_support::make_release("moss", "1.0.0", "2026-01-01T00:00:00Z",
                                                  {folder.add_file("bin/moss", "moss game")});
  folder.publish(moss);
  // Correctly signed, but names the game fern while it is published under lichen, so only the
  // comparison with the requested place can refuse it.
  Release elsewhere = moss;
  elsewhere.game = "fern";
  folder.publish_text("lichen", "stable", Platform::LinuxX64,
                      olvane_signer::sign_document(write_release(elsewhere), folder.key()));
  folder.publish_text("bare", "stable", Platform::LinuxX64, write_release(moss));
  // Signed with a key made on the spot, so the document has the right form and fails only on
  // trust.
  folder.publish_text("stranger", "stable", Platform::LinuxX64,
                      olvane_signer::sign_document(write_release(moss), olvane_signer::generate_signing_key()));
  // A good signature over a different kind of document: trust in the key must not be enough, the
  // content has to read as a release too.
  folder.publish_text("catalog", "stable", Platform::LinuxX64,
                      olvane_signer::sign_document(R"({"schema":1,"games":[]})", folder.key()));
  Release badly = moss;
  badly.game = "badly";
  badly.version = "-1";
  folder.publish_text("badly", "stable", Platform::LinuxX64,
                      olvane_signer::sign_document(write_release(badly), folder.key()));
  // Neither signed nor readable as a release, yet the error expected is about size, which shows
  // that the cap is applied before the content is judged.
  const std::string big(3000, ' ');
  folder.publish_text("big", "stable", Platform::LinuxX64, big);

  // The cap has to stay above the size of the small signed releases here and below the 3000 bytes
  // of the big one.
  auto store = store_at(host.url(), {.max_bytes = 2000});
  auto fetch = [&](std::string game) { return run(store->fetch_release(game, "stable", Platform::LinuxX64)); };

  auto got = fetch("moss");
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error().message);
  EXPECT_EQ(**got, moss);
  // A release that was never published is an empty optional, not an error.
  EXPECT_EQ(*fetch("nothing-here"), std::nullopt);

  struct Case {
    std::string game;
    std::string message_start;
    StoreErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"lichen", "The release at lichen/stable/linux-x64 is signed for somewhere else", StoreErrorKind::Refused},
      {"bare", not_a_signed_document, StoreErrorKind::Untrusted},
      {"stranger", no_trusted_signature, StoreErrorKind::Untrusted},
      {"catalog", "The signed release is not one this launcher understands: missing field", StoreErrorKind::Refused},
      {"badly", "The signed release is not one this launcher understands: version \"-1\"", StoreErrorKind::Refused},
      {"big", store->release_url("big", "stable", Platform::LinuxX64).href() + " is too large", StoreErrorKind::Refused},
  };
  for (const auto& c : cases) {
    auto result = fetch(c.game);
    ASSERT_FALSE(result) << c.game;
    EXPECT_EQ(result.error().message.rfind(c.message_start, 0), 0u) << result.error().message;
    EXPECT_EQ(result.error().kind, c.kind) << c.game;
  }
}

TEST_F(StoreTest, FetchReleaseOverHttps) {
  test_support::TestCa ca(dir.path());
  // A second nginx over the same release folder, this time with a certificate from the test's own
  // authority.
  test_support::NginxHost secure(folder.root(), &ca);
  const Release moss = test_support::make_release("moss", "2.0.0", "2026-02-01T00:00:00Z",
                                                  {folder.add_file("moss.exe", "exe")}, "beta", Platform::Win32X64);
  folder.publish(moss);
  // The fixture's client was not given this authority, so the test needs its own client, which
  // trusts that file alone.
  auto tls = *http::Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = ca.ca_cert().string()});
  auto store = *Store::create(secure.url(), {folder.trusted_key()}, tls, runtime.blocking_pool(), {});
  auto got = run(store->fetch_release("moss", "beta", Platform::Win32X64));
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error().message);
  EXPECT_EQ(**got, moss);
}

TEST_F(StoreTest, DownloadsAndResumesFromNginx) {
  const std::string bytes = test_support::pattern_bytes(5000);
  const auto file = folder.add_file("data.bin", bytes);
  const std::string uri = test_support::ReleaseFolder::object_uri(file.sha256);
  auto store = store_at(host.url());

  // Fresh: no Range, the whole body counted once.
  auto fresh = download(*store, file.sha256, 5000);
  ASSERT_TRUE(fresh.result) << fresh.result.error();
  EXPECT_EQ(test_support::read_file(part), bytes);
  EXPECT_EQ(fresh.total(), 5000);

  // Resumed from 1000 bytes: one Range request answered 206.
  test_support::write_file(part, bytes.substr(0, 1000));
  auto resumed = download(*store, file.sha256, 5000);
  ASSERT_TRUE(resumed.result) << resumed.result.error();
  EXPECT_EQ(test_support::read_file(part), bytes);
  // The bytes already on disk are reported first, as one delta, so a progress bar starts at 1000
  // and still ends at 5000.
  EXPECT_EQ(resumed.deltas.front(), 1000);
  EXPECT_EQ(resumed.total(), 5000);

  // Complete and right already: nothing is fetched.
  auto complete = download(*store, file.sha256, 5000);
  ASSERT_TRUE(complete.result);
  // One delta for the whole file. The access log below confirms that no request was made for it.
  EXPECT_EQ(complete.deltas, std::vector<std::int64_t>{5000});

  // Longer than listed: deleted and fetched again from the start.
  test_support::write_file(part, bytes + "tail");
  auto longer = download(*store, file.sha256, 5000);
  ASSERT_TRUE(longer.result);
  EXPECT_EQ(test_support::read_file(part), bytes);

  const auto log = host.access_log();
  // Four downloads but three requests: the complete file was accepted from disk. The overlong one
  // asked without a Range, like the fresh one.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].range, "-");
  EXPECT_EQ(log[1].range, "bytes=1000-");
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(log[2].range, "-");
  for (const auto& record : log) EXPECT_EQ(record.uri, uri);
}

// Files of several megabytes are written in large batches, direct to the
// disk where the file system allows it: fresh, and resumed from an aligned
// and from an unaligned position, on the test's disk and on a tmpfs.
TEST_F(StoreTest, LargeFilesArriveWholeFreshAndResumedAtAnyByte) {
  const std::string bytes = test_support::pattern_bytes(4'500'001, 11);
  const auto file = folder.add_file("large.bin", bytes);
  auto store = store_at(host.url());
  std::vector<std::filesystem::path> folders{dir / "disk"};
  const auto memory = dir / "memory";
  std::filesystem::create_directories(memory);
  const bool mounted = ::mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=16m") == 0;
  if (mounted) folders.push_back(memory);
  for (const auto& where : folders) {
    std::filesystem::create_directories(where);
    const auto target = where / "large.part";
    for (const std::size_t partial : {std::size_t{0}, std::size_t{4096} * 300, std::size_t{1'234'567},
                                      bytes.size() - 1}) {
      std::filesystem::remove(target);
      if (partial > 0) test_support::write_file(target, bytes.substr(0, partial));
      std::vector<std::int64_t> deltas;
      auto result = run(store->download_file(file.sha256, bytes.size(), target,
                                             [&deltas](std::int64_t d) { deltas.push_back(d); }, {}));
      const std::string what = where.filename().string() + " from " + std::to_string(partial);
      ASSERT_TRUE(result) << what << ": " << result.error();
      EXPECT_TRUE(test_support::read_file(target) == bytes) << what;
      std::int64_t total = 0;
      for (auto d : deltas) total += d;
      EXPECT_EQ(total, static_cast<std::int64_t>(bytes.size())) << what;
      if (partial > 0) {
        EXPECT_EQ(deltas.front(), static_cast<std::int64_t>(partial)) << what;
      }
    }
  }
  if (mounted) ::umount(memory.c_str());
}

// A transfer that breaks off after several megabytes leaves the part file
// holding exactly the bytes counted, so that the next attempt resumes there.
TEST_F(StoreTest, BrokenLargeTransferKeepsEveryCountedByte) {
  const std::string bytes = test_support::pattern_bytes(3'000'000, 12);
  const std::string sha = test_support::sha256_of(bytes);
  server.route("/objects/" + sha.substr(0, 2) + "/" + sha, [&bytes](const ServerRequest&, Connection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n" + bytes.substr(0, 2'345'679));
    c.close();
  });
  auto broken = download(*fault_store(), sha, bytes.size());
  ASSERT_FALSE(broken.result);
  EXPECT_EQ(broken.result.error(), StoreError("The download from 127.0.0.1 stopped", StoreErrorKind::Network));
  EXPECT_EQ(broken.total(), 2'345'679);
  EXPECT_TRUE(test_support::read_file(part) == bytes.substr(0, 2'345'679));
}

TEST_F(StoreTest, InterruptedDownloadResumesWithARange) {
  LogCapture log;
  const std::string bytes = test_support::pattern_bytes(300000, 7);
  const std::string sha = test_support::sha256_of(bytes);
  const std::string path = "/objects/" + sha.substr(0, 2) + "/" + sha;
  // Atomic, because the handler counts outside the test's thread.
  std::atomic<int> calls{0};
  const auto good = ranged(bytes);
  server.route(path, [&](const ServerRequest& request, Connection& c) {
    if (calls++ == 0) {
      // The first answer breaks off after 100,000 bytes.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + bytes.substr(0, 100000));
      c.close();
      return;
    }
    good(request, c);
  });
  auto store = fault_store();

  auto first = download(*store, sha, bytes.size());
  ASSERT_FALSE(first.result);
  // The message for the user names just the host; the full address goes to the log, as checked
  // below.
  EXPECT_EQ(first.result.error(), StoreError("The download from 127.0.0.1 stopped", StoreErrorKind::Network));
  // The bytes that arrived before the break are kept, and the second download depends on them.
  EXPECT_EQ(std::filesystem::file_size(part), 100000u);
  EXPECT_NE(log.text().find(store->object_url(sha).href() + ": "), std::string::npos);

  auto second = download(*store, sha, bytes.size());
  ASSERT_TRUE(second.result) << second.result.error();
  EXPECT_EQ(test_support::read_file(part), bytes);
  EXPECT_EQ(second.deltas.front(), 100000);
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=100000-");
  // The 100,000 kept bytes are reported by both downloads, once as they arrive and once as already
  // present, so one share is taken off: 100000 + 300000 - 100000 = 300000.
  EXPECT_EQ(first.total() + second.total() - 100000, 300000);
}

TEST_F(StoreTest, WholeFileAnswerToARangeRestartsTheFile) {
  const std::string bytes = test_support::pattern_bytes(5000, 3);
  const std::string sha = test_support::sha256_of(bytes);
  // Ignores the Range header and sends the whole file with 200. Appending that to the 1000 bytes
  // on disk would spoil the file, so the download has to start over.
  server.route("/objects/" + sha.substr(0, 2) + "/" + sha,
               [&bytes](const ServerRequest&, Connection& c) { c.send(200, {}, bytes); });
  test_support::write_file(part, bytes.substr(0, 1000));
  auto result = download(*fault_store(), sha, 5000);
  ASSERT_TRUE(result.result) << result.result.error();
  EXPECT_EQ(test_support::read_file(part), bytes);
  // The kept bytes, their withdrawal, and at least one delta for the body.
  ASSERT_GE(result.deltas.size(), 3u);
  EXPECT_EQ(result.deltas[0], 1000);
  EXPECT_EQ(result.deltas[1], -1000);
  EXPECT_EQ(result.total(), 5000);
}

TEST_F(StoreTest, DownloadRefusesWrongAnswers) {
  const std::string bytes = test_support::pattern_bytes(5000, 4);
  const std::string sha = test_support::sha256_of(bytes);
  const std::string path = "/objects/" + sha.substr(0, 2) + "/" + sha;
  std::function<void(const ServerRequest&, Connection&)> answer;
  // Routed once. The handler looks up answer at each request, so the loop below changes the host's
  // behaviour by assigning to it between downloads.
  server.route(path, [&answer](const ServerRequest& r, Connection& c) { answer(r, c); });
  auto store = fault_store();

  struct Case {
    const char* what;
    std::size_t partial;  // bytes already in the part file
    std::function<void(const ServerRequest&, Connection&)> answer;
    std::string message;
    StoreErrorKind kind;
  };
  // The body is the right tail of the file in each case; only the header, or the lack of it for an
  // empty string, makes the answer wrong.
  auto range206 = [&bytes](std::string content_range) {
    return [&bytes, content_range](const ServerRequest&, Connection& c) {
      std::vector<std::pair<std::string, std::string>> headers;
      if (!content_range.empty()) headers.emplace_back("Content-Range", content_range);
      c.send(206, headers, std::string_view(bytes).substr(1000));
    };
  };
  auto status = [](int code) { return [code](const ServerRequest&, Connection& c) { c.send(code, {}, ""); }; };
  // Covers both sides of the final check: a bad status or range is a Network error, while a body
  // that is too long, or of the wrong content, is an Integrity error. The short body is a whole
  // answer of 4000 bytes, so it ends normally and fails on the hash.
  const std::vector<Case> cases = {
      {"range from 0", 1000, range206("bytes 0-3999/5000"), "127.0.0.1 sent the wrong part of a file",
       StoreErrorKind::Network},
      {"no range", 1000, range206(""), "127.0.0.1 sent the wrong part of a file", StoreErrorKind::Network},
      {"206 unasked", 0, range206("bytes 1000-4999/5000"), "127.0.0.1 answered 206 for a game file",
       StoreErrorKind::Network},
      {"404", 0, status(404), "127.0.0.1 answered 404 for a game file", StoreErrorKind::Network},
      {"416", 1000, status(416), "127.0.0.1 answered 416 for a game file", StoreErrorKind::Network},
      {"one byte more", 0, [&bytes](const ServerRequest&, Connection& c) { c.send(200, {}, bytes + "x"); },
       "A game file is larger than its release says", StoreErrorKind::Integrity},
      {"other bytes", 0, [](const ServerRequest&, Connection& c) { c.send(200, {}, std::string(5000, 'z')); },
       "A downloaded game file did not match its release", StoreErrorKind::Integrity},
      {"short body", 0,
       [&bytes](const ServerRequest&, Connection& c) { c.send(200, {}, std::string_view(bytes).substr(0, 4000)); },
       "A downloaded game file did not match its release", StoreErrorKind::Integrity},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, or a case meant to start fresh would send a Range.
    std::filesystem::remove(part);
    if (c.partial > 0) test_support::write_file(part, bytes.substr(0, c.partial));
    answer = c.answer;
    auto result = download(*store, sha, 5000);
    ASSERT_FALSE(result.result) << c.what;
    EXPECT_EQ(result.result.error(), StoreError(c.message, c.kind)) << c.what;
    // A file that failed its final check is gone, and so is a partial that
    // the host placed wrongly (else every later resume meets the same lie);
    // otherwise what was there stays.
    if (c.message.find("did not match") != std::string::npos || c.message.find("wrong part") != std::string::npos) {
      EXPECT_FALSE(std::filesystem::exists(part)) << c.what;
    } else if (c.partial > 0) {
      ASSERT_TRUE(std::filesystem::exists(part)) << c.what;
      EXPECT_EQ(test_support::read_file(part), bytes.substr(0, c.partial)) << c.what;
    } else if (c.kind == StoreErrorKind::Integrity) {
      // Larger than listed: what arrived stays for the next attempt.
      EXPECT_TRUE(std::filesystem::exists(part)) << c.what;
    } else {
      // Refused before anything was written: no partial file is made.
      EXPECT_FALSE(std::filesystem::exists(part)) << c.what;
    }
  }
}

// Shows what is settled without the host: empty files are made locally, and hashes of the wrong
// form are refused. The check at the end that no request arrived covers all of these downloads.
TEST_F(StoreTest, DownloadChecksHashTextAndEmptyFiles) {
  auto store = fault_store();
  auto empty = download(*store, kEmpty, 0);
  ASSERT_TRUE(empty.result);
  EXPECT_EQ(std::filesystem::file_size(part), 0u);
  EXPECT_TRUE(empty.deltas.empty());

  std::string upper = kEmpty;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A well-formed hash, but of one byte of text, so no file of size 0 can match it. The size and
  // the hash contradict each other, which counts as Integrity rather than Refused.
  auto refused_empty = download(*store, test_support::sha256_of("x"), 0);
  ASSERT_FALSE(refused_empty.result);
  EXPECT_EQ(refused_empty.result.error(), StoreError("An empty file cannot have that hash", StoreErrorKind::Integrity));

  // Upper case, a path, and one character too few. The hash becomes part of an address, so its
  // form is checked before anything is built from it.
  for (const std::string& bad : {upper, std::string("../../etc/passwd"), std::string(63, 'a')}) {
    auto refused = download(*store, bad, 0);
    ASSERT_FALSE(refused.result) << bad;
    EXPECT_EQ(refused.result.error().kind, StoreErrorKind::Refused) << bad;
    EXPECT_EQ(refused.result.error().message.rfind("Cannot download a game file: \"", 0), 0u);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StoreTest, StalledAndCancelledDownloadsKeepTheirPart) {
  LogCapture log;
  const std::string sha = test_support::sha256_of("held");
  server.route("/objects/" + sha.substr(0, 2) + "/" + sha, [](const ServerRequest&, Connection& c) {
    // Promises 10000 bytes and sends 10, then stays open, so the download has neither ended nor
    // failed when the cancel comes.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\nsome bytes");
    c.hold();
  });
  const std::string silent_sha = test_support::sha256_of("silent");
  server.route("/objects/" + silent_sha.substr(0, 2) + "/" + silent_sha,
               [](const ServerRequest&, Connection& c) { c.hold(); });
  // The long stall limit shows that the cancel, not a time-out, ends it:
  // while the answer is awaited on a silent connection, and mid-body.
  auto patient = store_at(server.url("/"), {.download_stall = 1h});
  // The silent object goes first: it leaves no part file, so the second download starts fresh and
  // its file reaches exactly 10 bytes.
  for (const std::string& hash : {silent_sha, sha}) {
    CancelToken token;
    // Fire once the request is being held: for the silent object as soon as
    // it has arrived, for the other once its first bytes are in the part file.
    const bool mid_body = hash == sha;
    const std::string uri = "/objects/" + hash.substr(0, 2) + "/" + hash;
    // Takes the token by value. The copy shares its state with the one given to the download, so
    // firing it here cancels the download there.
    std::thread firer([this, token, mid_body, uri] {
      // Waits for 10 s at most and then fires anyway, so a download that never starts cannot hang
      // the test.
      for (int i = 0; i < 1000; ++i) {
        std::error_code ignored;
        // The overload with an error code does not throw while the part file is still missing; the
        // value it returns then is not 10, so the loop goes on.
        const bool held = mid_body ? std::filesystem::file_size(part, ignored) == 10 : server.count(uri) > 0;
        if (held) break;
        std::this_thread::sleep_for(10ms);
      }
      std::this_thread::sleep_for(50ms);
      token.fire();
    });
    auto cancelled = download(*patient, hash, 10000, token);
    // Joined before the first ASSERT, since a failed one returns from the test, and destroying a
    // thread that is still joinable ends the process.
    firer.join();
    ASSERT_FALSE(cancelled.result);
    EXPECT_EQ(cancelled.result.error(), StoreError::cancelled());
  }
  EXPECT_EQ(test_support::read_file(part), "some bytes");
  // The server notices a closed connection a little after the client has gone, so this allows up
  // to 5 s for both hang-ups to be counted.
  for (int i = 0; i < 500 && server.hangups() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.hangups(), 2);

  // Resumes from the 10 bytes kept by the cancelled download, this time with a stall limit short
  // enough to end it.
  auto stalled = download(*fault_store({.download_stall = 300ms}), sha, 10000);
  ASSERT_FALSE(stalled.result);
  EXPECT_EQ(stalled.result.error(), StoreError("The download from 127.0.0.1 stopped", StoreErrorKind::Network));
  // The resumed request was answered with the whole file again, which
  // restarted the part file.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=10-");
  EXPECT_EQ(test_support::read_file(part), "some bytes");
  EXPECT_NE(log.text().find("warning launcher_core::store " + patient->object_url(sha).href() + ": "),
            std::string::npos);
}

TEST(ContentRangeStart, ReadsTheFirstPosition) {
  // The unit must be lower-case "bytes " and digits must follow, with one plus sign allowed; what
  // comes after the dash is not needed. The largest 64-bit value is read, and one more gives no
  // value instead of wrapping round to 0.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
      {"bytes 100-199/200", 100},
      {"bytes 100-", 100},
      {"bytes 100", 100},
      {"bytes +7-9/10", 7},
      {"bytes 18446744073709551615-", UINT64_MAX},
      {"bytes 18446744073709551616-", std::nullopt},
      {"Bytes 7-9/10", std::nullopt},
      {"bytes 7 -9/10", std::nullopt},
      {"bytes */200", std::nullopt},
      {"bytes -5", std::nullopt},
      {"bytes ", std::nullopt},
      {"bytes", std::nullopt},
      {"bytes 1\x01-2", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(content_range_start(text ? std::optional<std::string_view>(*text) : std::nullopt), want)
        << text.value_or("(none)");
  }
}

TEST_F(StoreTest, TrickledBodyCountsAsStalled) {
  LogCapture log;
  const std::string bytes = test_support::pattern_bytes(400, 9);
  const std::string sha = test_support::sha256_of(bytes);
  // One byte every 50 ms: never silent for the stall limit, but far below the
  // least rate, so the slow window (shortened here) ends it long before the
  // 20 s the whole body would take.
  server.route("/objects/" + sha.substr(0, 2) + "/" + sha, [bytes](const ServerRequest&, Connection& c) {
    if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n")) return;
    // 20 bytes a second against a least rate of 1024. Stops early once the client has hung up, as
    // a write or a pause then reports failure.
    for (char b : bytes) {
      if (!c.write(std::string(1, b)) || !c.pause(50ms)) return;
    }
  });
  // The stall limit of 10 s is never reached with gaps of 50 ms, so the rate over the 1 s window
  // has to be what ends the download.
  auto store = fault_store({.download_stall = 10s, .slow_window = 1s, .slow_rate = 1024});
  const auto started = std::chrono::steady_clock::now();
  auto result = download(*store, sha, 400);
  ASSERT_FALSE(result.result);
  EXPECT_EQ(result.result.error(), StoreError("The download from 127.0.0.1 stopped", StoreErrorKind::Network));
  // Below the 20 s of the whole body, so passing means that the download was cut short, with
  // plenty of room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // What arrived stays for the next attempt to resume.
  EXPECT_TRUE(std::filesystem::exists(part));
  EXPECT_NE(log.text().find("below 1024 bytes a second"), std::string::npos);

  // A fast body passes the same window.
  server.route("/objects/" + sha.substr(0, 2) + "/" + sha, ranged(bytes));
  // Without this the kept partial would be resumed, and the check would not cover a whole body.
  std::filesystem::remove(part);
  EXPECT_TRUE(download(*store, sha, 400).result);
}

}  // namespace
}  // namespace launcher_core
