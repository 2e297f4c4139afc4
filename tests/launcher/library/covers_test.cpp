/*
 * Checks where load_cover takes an image from: a compiled-in copy, the cache folder on disk or a
 * download from the host, with later loads served from memory. The catalog decides what may be
 * loaded, so with_cover first names an image there by hash, size and type. Request counts and
 * files on disk then show which source was used.
 */
#include <gtest/gtest.h>

#include "tests/launcher/library/library_fixture.h"

#include <boost/asio/experimental/parallel_group.hpp>
#include "tests/support/support.h"

namespace library_test {

using namespace olvane_launcher;
using launcher_core::CatalogGame;
using launcher_core::Cover;
using launcher_core::CoverType;

namespace {

// Type and size come from the catalog entry, which is how a loaded image can report Webp or Jpeg
// although its bytes are mere test patterns.
CatalogGame with_cover(CatalogGame game, const std::string& bytes, CoverType type) {
  game.cover = Cover{test_support::sha256_of(bytes), bytes.size(), type};
  return game;
}

// Starts three loads of one hash as a group and waits for them all, so none is cancelled when the
// first ends. Results come back in call order. Exceptions are dropped here, but a load that threw
// leaves an empty result, which the caller's check catches.
launcher_core::Task<std::vector<std::optional<CoverImage>>> three_loads(SharedLibrary library, std::string sha) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto group = boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(executor, load_cover(library, sha), boost::asio::deferred),
      boost::asio::co_spawn(executor, load_cover(library, sha), boost::asio::deferred),
      boost::asio::co_spawn(executor, load_cover(library, sha), boost::asio::deferred));
  auto [order, e1, r1, e2, r2, e3, r3] =
      co_await group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order, (void)e1, (void)e2, (void)e3;
  co_return std::vector<std::optional<CoverImage>>{r1, r2, r3};
}

TEST(Covers, ThreeCallersAtOnceShareOneVerifiedDownload) {
  const std::string image = test_support::pattern_bytes(300'000, 7);
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {with_cover(native_game("keep"), image, CoverType::Webp)}));
  const std::string sha = test_support::sha256_of(image);
  f.put_object("cover", image);
  f.serve();
  std::filesystem::create_directories(f.data.path() / "Cache" / "covers");

  auto images = f.run(three_loads(f.library, sha));
  for (const auto& got : images) {
    ASSERT_TRUE(got);
    EXPECT_EQ(*got->bytes, image);
    EXPECT_EQ(got->type, CoverType::Webp);
  }
  EXPECT_EQ(f.host->count("/objects/" + sha.substr(0, 2) + "/" + sha), 1u);
  const auto path = f.data.path() / "Cache" / "covers" / sha;
  EXPECT_EQ(read_file(path), image);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));

  // Later loads come from memory, without touching the disk.
  std::filesystem::remove(path);
  auto again = f.run(load_cover(f.library, sha));
  ASSERT_TRUE(again);
  // Compares pointers, not contents: the later load hands out the same buffer instead of a copy.
  EXPECT_EQ(again->bytes.get(), images[0]->bytes.get());
}

TEST(Covers, CompiledInThenDiskThenNothing) {
  const std::string shipped = "shipped image";
  const std::string on_disk = "disk image";
  const std::string missing = "missing image";
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z",
                              {with_cover(native_game("a"), shipped, CoverType::Png),
                               with_cover(native_game("b"), on_disk, CoverType::Jpeg),
                               with_cover(native_game("c"), missing, CoverType::Png)}));
  // The host runs but holds no objects, so a cover that is neither compiled in nor on disk cannot
  // be fetched.
  f.serve();
  {
    // Rebuild with a compiled-in cover.
    LibraryParts parts = f.parts(f.library->lock_state()->catalog);
    // parts() fills in the fixture's short recheck period; this puts the type's own default back.
    parts.recheck_period = LibraryParts{}.recheck_period;
    parts.shipped_covers[test_support::sha256_of(shipped)] = std::make_shared<const std::string>(shipped);
    f.library = std::make_shared<Library>(std::move(parts));
  }
  const auto covers = f.data.path() / "Cache" / "covers";
  // A disk copy of the compiled-in cover with other bytes is not read.
  write_file(covers / test_support::sha256_of(shipped), "other bytes");
  // A disk copy is trusted as it is.
  write_file(covers / test_support::sha256_of(on_disk), "not what the hash says");

  auto a = f.run(load_cover(f.library, test_support::sha256_of(shipped)));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->bytes, shipped);
  EXPECT_EQ(a->type, CoverType::Png);
  auto b = f.run(load_cover(f.library, test_support::sha256_of(on_disk)));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->bytes, "not what the hash says");
  EXPECT_EQ(b->type, CoverType::Jpeg);

  LogCapture log;
  const std::string sha = test_support::sha256_of(missing);
  EXPECT_FALSE(f.run(load_cover(f.library, sha)));
  ASSERT_EQ(log.matching("cover ").size(), 1u);
  // Searching at position 0 makes this a prefix check, so the reason after the hash may vary.
  EXPECT_EQ(log.matching("cover ")[0].rfind("olvane_launcher::library|error|cover " + sha + ": ", 0), 0u);
  // A file left by a failed load would do lasting harm, since disk copies are taken without
  // checking their hash.
  EXPECT_FALSE(std::filesystem::exists(covers / sha));

  // Not named by the catalog, or not a hash at all: nothing, no request.
  const auto before = f.host->total_requests();
  EXPECT_FALSE(f.run(load_cover(f.library, std::string(64, 'e'))));
  // As a file name this would climb out of the covers folder.
  EXPECT_FALSE(f.run(load_cover(f.library, "../../etc/passwd")));
  EXPECT_FALSE(f.run(load_cover(f.library, std::string(64, 'A'))));
  EXPECT_EQ(f.host->total_requests(), before);
}

}  // namespace
}  // namespace library_test
