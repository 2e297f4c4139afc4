/*
 * Checks how running programs are listed, how their paths are matched to a game's folder, and how
 * a program is started apart from the launcher. The listing tests mostly replace the system's
 * listing with a function that can be held back, which makes it possible to have several callers
 * wait on one run or to let a run exceed its time limit. The start tests launch a helper program
 * that records its arguments, folder and open descriptors.
 */
#include "launcher/library/processes.h"

#include <fcntl.h>

#include <atomic>
#include <condition_variable>

#include <boost/asio/experimental/parallel_group.hpp>

#include <gtest/gtest.h>

#include "tests/launcher/library/test_support.h"

namespace olvane_launcher {
namespace {

using namespace library_test;
using launcher_core::block_on;
using launcher_core::Runtime;
using launcher_core::Task;

// A listing source that holds every run until the test lets it go.
struct Gate {
  std::mutex mutex;
  // Wakes the waiting runs when open, which the mutex guards, turns true.
  std::condition_variable changed;
  bool open = false;
  // Atomic because the releasing thread polls it without taking the mutex.
  std::atomic<int> calls{0};
  // The gate is never closed again, so a run that starts later passes straight through.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Counts the call before it blocks, so that another thread can tell a run has begun while it is
  // still held.
  platform::ProcessListing wait(platform::ProcessListing listing) {
    ++calls;
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return open; });
    return listing;
  }
};

// Starts three callers together and returns their results in the order in which they were
// launched. The deferred operations do not begin until the group is awaited.
Task<std::vector<std::optional<ProcessPaths>>> list_three(std::shared_ptr<ProcessLister> lister, Gate* gate) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto group = boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(executor, list_process_paths(lister), boost::asio::deferred),
      boost::asio::co_spawn(executor, list_process_paths(lister), boost::asio::deferred),
      boost::asio::co_spawn(executor, list_process_paths(lister), boost::asio::deferred));
  // All three have joined before the listing may end.
  boost::asio::post(executor, [gate, lister] {
    // Polling and sleeping would block a thread of the run time that the callers need, so they
    // happen on a thread of their own. One call shows that the run has begun, and the 50 ms give
    // the other callers time to join it.
    std::thread([gate, lister] {
      eventually([&] { return gate->calls.load() == 1; });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate->release();
    }).detach();
  });
  // Waiting for all gives the order of completion, then an exception pointer and a result for each
  // caller.
  auto [order, e1, r1, e2, r2, e3, r3] =
      co_await group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  (void)e1;
  (void)e2;
  (void)e3;
  co_return std::vector<std::optional<ProcessPaths>>{r1, r2, r3};
}

// Callers that arrive during a run get the very same list, not equal copies. A finished run is not
// reused: the next caller causes a second one.
TEST(ProcessListing, CallersDuringOneRunShareItAndALaterCallerStartsANewOne) {
  Runtime runtime(2, 2);
  Gate gate;
  platform::ProcessListing canned;
  canned.ok = true;
  canned.paths = {"/games/a/bin", "", "/other"};
  // The limit of 20 seconds is far above the time the gate stays shut, so it plays no part here.
  auto lister = std::make_shared<ProcessLister>(runtime.blocking_pool(), std::chrono::seconds(20),
                                                [&gate, canned] { return gate.wait(canned); });
  auto results = block_on(runtime.executor(), list_three(lister, &gate));
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0] && results[1] && results[2]);
  EXPECT_EQ(results[0]->get(), results[1]->get());
  EXPECT_EQ(results[0]->get(), results[2]->get());
  EXPECT_EQ(**results[0], canned.paths);  // order and empty lines kept
  EXPECT_EQ(lister->runs_started(), 1u);

  auto again = block_on(runtime.executor(), list_process_paths(lister));
  ASSERT_TRUE(again);
  // The first list is still held by results, so its address cannot have been reused and a
  // different pointer does mean a new list.
  EXPECT_NE(again->get(), results[0]->get());
  EXPECT_EQ(lister->runs_started(), 2u);
}

// A failed run gives the caller an empty result and writes one error line, whether the system
// refused or the time ran out.
TEST(ProcessListing, FailuresAreLoggedOncePerRunAndGiveNothing) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool slow;
    const char* expected;
  };
  const Case cases[] = {
      {"system error", std::chrono::seconds(20), false, "listing processes: Permission denied"},
      {"time limit", std::chrono::milliseconds(50), true, "listing processes: the process list took too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Runtime runtime(2, 2);
    Gate gate;
    platform::ProcessListing failed;
    failed.error = "Permission denied";
    // The slow case stays at the gate past its 50 ms limit. Its listing carries an error too, but
    // the logged line has to name the time limit.
    auto lister = std::make_shared<ProcessLister>(runtime.blocking_pool(), c.limit, [&gate, failed, c] {
      if (c.slow) return gate.wait(failed);
      return failed;
    });
    auto result = block_on(runtime.executor(), list_process_paths(lister));
    // Lets go of the pool thread that the slow run still occupies after its caller has given up.
    gate.release();
    EXPECT_FALSE(result);
    auto lines = log.matching("listing processes");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("olvane_launcher::processes|error|") + c.expected);
  }
}

// No listing function is passed, so this asks the real system. The test's own path is resolved
// through /proc, since the match is on the exact text.
TEST(ProcessListing, TheSystemListingHoldsThisTestProgram) {
  Runtime runtime(2, 2);
  auto lister = std::make_shared<ProcessLister>(runtime.blocking_pool());
  auto result = block_on(runtime.executor(), list_process_paths(lister));
  ASSERT_TRUE(result);
  const std::string self = fs::canonical("/proc/self/exe").string();
  EXPECT_NE(std::find((*result)->begin(), (*result)->end(), self), (*result)->end());
}

TEST(ProcessListing, PrefixRuleCountsOnlyExecutablesInsideTheFolder) {
  TempDir dir;
  const fs::path folder = dir.path() / "Games" / "Keep" / "versions" / "1.2";
  // The folder does not exist, so the weak form is needed: it resolves the part that does and
  // keeps the rest.
  const std::string real = fs::weakly_canonical(folder).string();
  auto prefix = folder_prefix(folder.string() + "///");
  ASSERT_TRUE(prefix);
  EXPECT_EQ(*prefix, lower_case_path(real + "/"));  // exactly one separator

  const std::vector<std::string> listing = {
      real + "/game",                       // inside
      real + "/bin/helper",                 // inside, deeper
      real + "-beta/game",                  // sibling whose name starts the same
      "",                                   // empty lines never count
      real,                                 // the folder itself is no executable in it
      lower_case_path(real) + "/GAME",      // other letter case
  };
  // The game, the deeper helper and the copy in other letter case count. The separator at the end
  // of the prefix keeps out both the "-beta" sibling and the folder itself.
  EXPECT_EQ(count_under_prefix(listing, *prefix), 3u);

  // Case folding is the full mapping on both sides.
  EXPECT_EQ(lower_case_path("/ÄBC/İ"), "/äbc/i\xCC\x87");
  // The listed paths are lowered inside the count, but the prefix has to arrive in lower case
  // already.
  EXPECT_EQ(count_under_prefix({"/DATA/ÄBC/GAME"}, lower_case_path("/data/äbc/")), 1u);
  // An empty folder gives no prefix at all; a bare separator would match every absolute path.
  EXPECT_FALSE(folder_prefix(""));
}

// The helper reports from inside the child what it inherited. The argument with a space and the
// empty one must arrive as separate, unchanged arguments.
TEST(DetachedStart, TheChildGetsOnlyTheNullStreamsItsOwnSessionAndItsFolder) {
  TempDir dir;
  const fs::path record = dir.path() / "record";
  const fs::path go = dir.path() / "go";
  // A descriptor of ours without close-on-exec must not reach the child.
  const int leaked = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto start = platform::start_detached(FAKE_GAME_PATH, {record.string(), go.string(), "two words", ""},
                                        dir.path().string());
  // Closed only after the start, so the descriptor was open at the moment the child could have
  // inherited it.
  close(leaked);
  ASSERT_TRUE(start.ok) << start.error;
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  auto seen = read_record(record);
  EXPECT_EQ(seen.args, (std::vector<std::string>{record.string(), go.string(), "two words", ""}));
  EXPECT_EQ(seen.values["cwd"], fs::canonical(dir.path()).string());
  EXPECT_EQ(seen.values["own_session"], "yes");
  EXPECT_EQ(seen.values["fd0"], "/dev/null");
  EXPECT_EQ(seen.values["fd1"], "/dev/null");
  EXPECT_EQ(seen.values["fd2"], "/dev/null");
  // Only the three null streams are open; the descriptor opened above would have made it four.
  EXPECT_EQ(seen.values["fd_count"], "3");

  // Its end is seen by the waiting task.
  Runtime runtime(2, 2);
  write_file(go, "");
  block_on(runtime.executor(), wait_for_process_end(start.process));
  // Signal 0 sends nothing and only asks whether the process exists. An ended process that nobody
  // has collected would still answer, so the failure shows that the wait collected it.
  EXPECT_NE(kill(start.process.pid, 0), 0);  // collected: no zombie left
}

// Both failures are reported by the start call itself, with the system's text: one path does not
// exist, the other is a file without the execute bit.
TEST(DetachedStart, AProgramThatCannotStartGivesTheSystemText) {
  TempDir dir;
  auto missing = platform::start_detached((dir.path() / "nothing").string(), {}, dir.path().string());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "No such file or directory");
  write_file(dir.path() / "plain", "not a program");
  auto plain = platform::start_detached((dir.path() / "plain").string(), {}, dir.path().string());
  EXPECT_FALSE(plain.ok);
  EXPECT_EQ(plain.error, "Permission denied");
}

}  // namespace
}  // namespace olvane_launcher
