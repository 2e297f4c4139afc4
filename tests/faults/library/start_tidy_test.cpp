// The start of the library shows its rows before it tidies what killed runs
// left in the game folders: files that must be hashed to be kept never hold
// up the first rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/launcher/library/library_fixture.h"

namespace library_test {
namespace {

namespace fs = std::filesystem;
using namespace olvane_launcher;

TEST(StartTidy, TheFirstRowsComeBeforeTheLeftoversAreHashed) {
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep", "Keep")}));
  const fs::path game = f.installer->root() / "keep";
  const std::string kept = std::string(100'000, 'k');
  write_file(game / "staging-1.0-0123456789-abcdef" / "data.pak", kept);
  fs::create_directories(game / "downloads");
  // The tidy's first hash waits here until the test lets it go on.
  std::atomic<bool> hashing{false}, go_on{false};
  f.installer->set_hashed_hook([&](const fs::path&) {
    hashing = true;
    for (int i = 0; i < 6000 && !go_on; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });

  launcher_core::CancelToken stop;
  std::future<bool> ended =
      boost::asio::co_spawn(boost::asio::make_strand(f.runtime.executor()),
                            launcher_core::with_cancel(stop, load_library(f.library, std::chrono::hours(1))),
                            boost::asio::use_future);
  // The rows are announced while no leftover has been kept yet.
  const bool shown = eventually([&] { return f.drain_changes() > 0; });
  const bool kept_before_rows = fs::exists(game / "downloads" / (launcher_core::sha256_hex(kept) + ".part"));
  go_on = true;
  EXPECT_TRUE(shown);
  EXPECT_FALSE(kept_before_rows);
  // Then the tidy runs, in the background, and keeps the file.
  EXPECT_TRUE(eventually([&] { return hashing.load(); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(game / "staging-1.0-0123456789-abcdef"); }));
  EXPECT_TRUE(fs::exists(game / "downloads" / (launcher_core::sha256_hex(kept) + ".part")));
  stop.fire();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the load did not end";
}

}  // namespace
}  // namespace library_test
