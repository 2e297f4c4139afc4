// The assets compiled into the launcher, and the shipped catalog as the
// start-up compiles it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/hash/hash.h"
#include "core/schema/catalog.h"
#include "launcher/shipped/shipped.h"
#include "tests/support/rule_failure.h"

using test_support::rule_failure;
namespace {

using olvane_launcher::shipped_cover;

// The order matters: the tests below match these by index with the expected frames and with the
// games of the catalog.
const char* const cover_paths[] = {"covers/glimmer-keep.jpg", "covers/tallowreach.jpg", "covers/ember-drift.jpg",
                                   "covers/moss-lane.jpg", "covers/quenmire.jpg"};

// Width, height and whether the frame is progressive, from the JPEG's
// start-of-frame marker.
struct Frame {
  unsigned width = 0, height = 0;
  bool progressive = false;
  bool operator==(const Frame&) const = default;
};

// Walks the segments from the one after the two-byte start marker and returns at the first
// baseline or progressive frame header. Gives nothing if a segment does not begin with FF or the
// data ends first.
std::optional<Frame> jpeg_frame(std::span<const std::uint8_t> b) {
  // The furthest byte read below is at i + 8, so this bound covers a whole frame header.
  for (std::size_t i = 2; i + 9 < b.size();) {
    if (b[i] != 0xFF) return std::nullopt;
    std::uint8_t marker = b[i + 1];
    // Big-endian, and it counts its own two bytes but not the two of the marker. A segment FF E0
    // 00 10 has length 16, so the next one starts 18 bytes on.
    std::size_t length = (b[i + 2] << 8) | b[i + 3];
    // C0 is a baseline frame and C2 a progressive one. After the length come one byte of
    // precision, then the height at i + 5 and the width at i + 7, so the two are read in reverse
    // order.
    if (marker == 0xC0 || marker == 0xC2)
      return Frame{static_cast<unsigned>((b[i + 7] << 8) | b[i + 8]), static_cast<unsigned>((b[i + 5] << 8) | b[i + 6]),
                   marker == 0xC2};
    i += 2 + length;
  }
  return std::nullopt;
}

TEST(ShippedCovers, FiveJpegsOfTheirSizesUnderTheLimit) {
  const Frame frames[] = {{1600, 717, false}, {1600, 703, true}, {1600, 900, true}, {1600, 900, true}, {1080, 608, true}};
  for (std::size_t i = 0; i < 5; ++i) {
    auto bytes = shipped_cover(cover_paths[i]);
    ASSERT_TRUE(bytes.has_value()) << cover_paths[i];
    // Keeps the first two and the last two bytes checked below from overlapping.
    ASSERT_GT(bytes->size(), 4u);
    EXPECT_LT(bytes->size(), launcher_core::max_cover_size);
    // A JPEG opens with FF D8 and closes with FF D9, so a file cut short in the build would fail
    // on the last two.
    EXPECT_EQ((*bytes)[0], 0xFF);
    EXPECT_EQ((*bytes)[1], 0xD8);
    EXPECT_EQ((*bytes)[bytes->size() - 2], 0xFF);
    EXPECT_EQ((*bytes)[bytes->size() - 1], 0xD9);
    EXPECT_EQ(jpeg_frame(*bytes), frames[i]) << cover_paths[i];
  }
}

TEST(ShippedCovers, OnlyTheExactPathFindsACover) {
  // Paths are compared byte for byte: other case, a backslash, a leading slash or a trailing blank
  // finds nothing.
  for (const char* path : {"covers/Moss-Lane.jpg", "COVERS/moss-lane.jpg", "covers\\moss-lane.jpg", "moss-lane.jpg",
                           "/covers/moss-lane.jpg", "covers/moss-lane.jpg ", "", "covers/"})
    EXPECT_FALSE(shipped_cover(path).has_value()) << path;
}

TEST(ShippedCatalog, CompilesToTheFiveGamesWithTheirCovers) {
  auto compiled = olvane_launcher::compile_shipped_catalog(olvane_launcher::shipped_catalog_issued_at());
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  const auto& catalog = compiled->catalog;
  EXPECT_EQ(catalog.issued_at.text, "2026-11-07T19:19:56.000Z");
  EXPECT_EQ(rule_failure(launcher_core::validate_catalog(catalog)), std::nullopt);
  ASSERT_EQ(catalog.games.size(), 5u);
  std::set<std::string> hashes;
  bool has_web = false, has_native = false;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& game = catalog.games[i];
    // Ties each game's id to its image by name, and the order of the games to that of cover_paths.
    EXPECT_EQ("covers/" + game.id + ".jpg", cover_paths[i]);
    ASSERT_TRUE(game.cover.has_value());
    EXPECT_EQ(game.cover->type, launcher_core::CoverType::Jpeg);
    auto bytes = shipped_cover(cover_paths[i]);
    // Computed again from the compiled-in bytes, so an image replaced without its catalog entry is
    // noticed.
    EXPECT_EQ(game.cover->sha256, launcher_core::sha256_hex(*bytes));
    EXPECT_EQ(game.cover->size, bytes->size());
    EXPECT_EQ(compiled->covers.at(game.cover->sha256), cover_paths[i]);
    hashes.insert(game.cover->sha256);
    has_web |= game.web.has_value();
    has_native |= game.native.has_value();
    // A game whose access is decided by the game itself must also be on the list of accounts
    // games.
    if (game.access && game.access->who == launcher_core::Who::Game) {
      EXPECT_TRUE(launcher_core::is_accounts_game(game.id)) << game.id;
    }
  }
  // Five different hashes mean that no two games share an image, which would also merge their
  // entries in the map.
  EXPECT_EQ(hashes.size(), 5u);
  EXPECT_EQ(compiled->covers.size(), 5u);
  EXPECT_TRUE(has_web && has_native);
}

TEST(ShippedCovers, MapHoldsEachCoverOnceByItsHash) {
  auto compiled = olvane_launcher::compile_shipped_catalog(olvane_launcher::shipped_catalog_issued_at());
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  auto cover_map = compiled->covers;
  // A path without a compiled-in image is left out, not an error.
  cover_map.emplace(std::string(64, 'a'), "covers/missing.jpg");
  const auto covers = olvane_launcher::shipped_covers(std::move(cover_map));
  // Six entries went in and five come out.
  ASSERT_EQ(covers.size(), 5u);
  for (const char* path : cover_paths) {
    auto bytes = shipped_cover(path);
    const auto& entry = covers.at(launcher_core::sha256_hex(*bytes));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*entry, std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())) << path;
    // A copy, so that it can be shared like covers loaded later.
    EXPECT_NE(static_cast<const void*>(entry->data()), static_cast<const void*>(bytes->data()));
  }
}

TEST(ShippedAssets, ServeOnlyTheWordmark) {
  const olvane_launcher::ShippedAssets assets;
  auto wordmark = assets.load("wordmark.svg");
  ASSERT_TRUE(wordmark.has_value());
  EXPECT_EQ(wordmark->data(), olvane_launcher::shipped_wordmark().data());  // borrowed, not copied
  const std::string text(reinterpret_cast<const char*>(wordmark->data()), wordmark->size());
  EXPECT_EQ(text.rfind("<svg ", 0), 0u);
  EXPECT_NE(text.find(R"(viewBox="0 0 400 115.01")"), std::string::npos);
  EXPECT_NE(text.find(R"(width="400")"), std::string::npos);
  EXPECT_NE(text.find(R"(height="115.01")"), std::string::npos);
  EXPECT_NE(text.find(R"(fill="#fff")"), std::string::npos);
  // Equal first and last positions mean that there is no second path.
  EXPECT_EQ(text.find("<path"), text.rfind("<path"));  // one path
  // The closing tag and the line break are seven characters, so nothing may follow them.
  EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");

  // Covers are not reachable through this source, and the name has to match exactly.
  for (const char* path : {"Wordmark.svg", "WORDMARK.SVG", "", "covers/moss-lane.jpg", "/wordmark.svg"})
    EXPECT_FALSE(assets.load(path).has_value()) << path;
  // The folder argument makes no difference: the single name is listed even for folders that do
  // not exist.
  for (const char* folder : {"", ".", "covers", "anything/at/all"})
    EXPECT_EQ(assets.list(folder), std::vector<std::string>{"wordmark.svg"}) << folder;
}

}  // namespace
