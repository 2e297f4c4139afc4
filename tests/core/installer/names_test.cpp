// Names, sizes, the state file's text and the progress reporter.
#include <gtest/gtest.h>

#include "core/common/format_size.h"
#include "core/common/saturating.h"
#include "core/installer/install_progress.h"
#include "core/installer/install_state.h"
#include "core/installer/release_files.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"

namespace launcher_core {
namespace {

// The hash comes from sha_seed and not from real bytes, so two files given the same seed count as
// one content whatever their paths. The size is taken as given and is not tied to the seed.
ReleaseFile file(std::string path, std::string sha_seed, std::uint64_t size, bool executable = false) {
  return ReleaseFile{std::move(path), test_support::sha256_of(sha_seed), size, executable};
}

// The unit is chosen before rounding, which is why 1048575 stays "1024 KB" and does not become
// "1.0 MB". One decimal is kept below ten units and dropped from 10240 on. TB is the largest unit,
// so larger values grow in digits: UINT64_MAX is about 2^64 / 2^40 = 16777216 TB. The two halfway
// rows pin the rounding: 1.25 KB shows as 1.2, while 10.5 KB shows as 11.
TEST(FormatSize, MatchesTheTable) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},       {1280, "1.2 KB"},
      {1536, "1.5 KB"},     {10239, "10.0 KB"},     {10240, "10 KB"},       {10752, "11 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"},    {123456789, "118 MB"},  {std::uint64_t{1} << 50, "1024 TB"},
      {UINT64_MAX, "16777216 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

// The limit is 96 characters. "." and ".." are refused because a path resolves them to the current
// or parent folder, while "..." is an ordinary name. Both slash directions are refused, so a name
// stays a single path component.
TEST(InstallDirName, AllowsOnlyTheFolderNamesTheInstallerMakes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {std::string(96, 'a'), true},
      {std::string(97, 'a'), false},
      {"1.4.0+build-ab12cd34ef-0a1b2c", true},
      {".", false},
      {"..", false},
      {"...", true},
      {"a_b", false},
      {"a b", false},
      {"a/b", false},
      {"a\\b", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_install_dir_name(name), ok) << name;
}

TEST(ReleaseLabel, IsTheVersionAndTenHexDigitsOfTheText) {
  const Release release = test_support::make_release("moss", "1.4.0", "2026-01-01T00:00:00Z", {file("moss", "a", 1)});
  const std::string label = release_label(release);
  EXPECT_EQ(label, "1.4.0-" + sha256_hex(write_release(release)).substr(0, 10));
  // An install folder is named by the label plus a short suffix, so the label has to leave room
  // for it and use only characters that is_install_dir_name accepts.
  EXPECT_TRUE(is_install_dir_name(label + "-0a1b2c"));
  Release changed = release;
  // The version stays 1.4.0 here; a changed launch argument alters the written text, and that
  // alone must give another label.
  changed.launch.args.push_back("--safe");
  EXPECT_NE(release_label(changed), label);

  // A text of many pieces (the label hashes it as it is written) hashes as
  // the whole text does.
  Release large = release;
  // The 64-digit hashes of these 3000 entries alone take 192,000 characters, which carries the
  // text past the size asserted below.
  for (int i = 0; i < 3000; ++i) large.files.push_back(file("data/" + std::to_string(i) + ".pak", "b", 7));
  large.files.back().executable = true;
  ASSERT_GT(write_release(large).size(), 200'000u);
  EXPECT_EQ(release_label(large), "1.4.0-" + sha256_hex(write_release(large)).substr(0, 10));
}

// Labels name folders on players' disks: the label of a release written in
// pieces on several threads is the label of its text written in one go.
TEST(ReleaseLabel, WrittenInPiecesIsTheSameLabel) {
  Release release = test_support::make_release("moss", "2.0.0", "2026-01-01T00:00:00Z", {file("moss", "a", 1)});
  // These paths need JSON escapes or hold multi-byte UTF-8, so a piece that escaped text
  // differently from write_release would change the hash.
  const char* paths[] = {"quote\"d", "back\\slash", "caf\xc3\xa9/\xe2\x82\xac.pak", "ctl\x01\n", "eight-b/" "plain",
                         "\xf0\x9f\x8e\xae.bin", "tab\t"};
  // Sizes run from 0 to 6 * 7919, and the odd entries are executable, so entries with and without
  // that optional key fall on both sides of piece boundaries.
  for (std::size_t i = 0; i < std::size(paths); ++i)
    release.files.push_back(file(paths[i], std::to_string(i), i * 7919, i % 2 == 1));
  release.source = "ci \"night\"";
  asio::thread_pool pool(4);
  const Parallel parallel = parallel_on(pool, 4);
  // The expected label comes from the text written in one go, and both overloads of release_label
  // are held to it.
  const std::string label = "2.0.0-" + sha256_hex(write_release(release)).substr(0, 10);
  EXPECT_EQ(release_label(release), label);
  // The release has eight files. A chunk of 1 puts each in its own piece, 3 splits them as 3, 3
  // and 2, and 64 leaves one piece holding them all.
  for (const std::size_t chunk : {1, 2, 3, 6, 64}) EXPECT_EQ(release_label(release, parallel, chunk), label) << chunk;

  Release large = release;
  // With the eight files already there this makes 9008, which is 563 pieces at 16 files a piece.
  for (int i = 0; i < 9000; ++i) large.files.push_back(file("data/" + std::to_string(i) + ".pak", "b", 7));
  const std::string large_label = "2.0.0-" + sha256_hex(write_release(large)).substr(0, 10);
  // Many pieces, which the threads finish out of order.
  for (const std::size_t chunk : {std::size_t{16}, release_chunk_files})
    EXPECT_EQ(release_label(large, parallel, chunk), large_label) << chunk;
}

// The comparison is byte for byte, so key order, two-space indents and the absence of a final
// newline are all part of the format. Optional keys are left out when unset: data.pak has no
// "executable", and the release has no "source".
TEST(InstallStateText, IsPrettyInItsKeyOrderAndReadsBack) {
  Release release = test_support::make_release("moss", "1.0.0", "2026-01-02T03:04:05Z",
                                               {file("bin/moss", "a", 3), file("data.pak", "b", 2)});
  const InstallState state{1, "1.0.0-0123456789-abcdef", release, *parse_timestamp("2026-01-03T00:00:00.500Z")};
  const std::string text = install_state_text(state);
  const std::string expected = R"({
  "schema": 1,
  "dir": "1.0.0-0123456789-abcdef",
  "release": {
    "schema": 1,
    "kind": "release",
    "game": "moss",
    "channel": "stable",
    "platform": "linux-x64",
    "version": "1.0.0",
    "publishedAt": "2026-01-02T03:04:05Z",
    "launch": {
      "path": "bin/moss",
      "args": []
    },
    "files": [
      {
        "path": "bin/moss",
        "sha256": ")" + release.files[0].sha256 + R"(",
        "size": 3,
        "executable": true
      },
      {
        "path": "data.pak",
        "sha256": ")" + release.files[1].sha256 + R"(",
        "size": 2
      }
    ]
  },
  "installedAt": "2026-01-03T00:00:00.500Z"
})";
  EXPECT_EQ(text, expected);
  auto read = parse_install_state(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, state);
  // The timestamp keeps its written form, including the ".500", so writing the state again does
  // not alter it.
  EXPECT_EQ(read->installed_at.text, "2026-01-03T00:00:00.500Z");
  // The label hashes the release's text, so it survives a round trip only if reading loses nothing
  // that is written.
  EXPECT_EQ(release_label(read->release), release_label(release));
}

TEST(Sizes, ContentsCountOnceAndSumsSaturate) {
  // One content under three paths, one other content.
  const Release next = test_support::make_release(
      "moss", "2.0.0", "2026-01-01T00:00:00Z",
      {file("a", "x", 10), file("b/a", "x", 10), file("c", "x", 10), file("d", "y", 7)});
  // Groups come in the order their content first appears, and the indices point into next.files.
  const auto groups = content_groups(next);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].indices, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(groups[1].indices, (std::vector<std::size_t>{3}));
  // With nothing installed each content is fetched once: 10 + 7 = 17, not the 37 that four
  // separate files would add up to.
  EXPECT_EQ(update_download_size(next, std::nullopt), 17u);
  const Release installed = test_support::make_release("moss", "1.0.0", "2026-01-01T00:00:00Z", {file("d", "y", 7)});
  // The installed release already holds the "y" content, so its 7 bytes drop out and 10 remain.
  EXPECT_EQ(update_download_size(next, installed), 10u);

  // Huge releases do not wrap around to small numbers.
  Release huge = next;
  huge.files.clear();
  // 4096 files of 2^52 bytes add up to exactly 2^64, which would wrap to 0. Distinct seeds keep
  // them from being merged into one content.
  for (int i = 0; i < 4096; ++i) huge.files.push_back(file("f" + std::to_string(i), std::to_string(i), std::uint64_t{1} << 52));
  EXPECT_EQ(update_download_size(huge, std::nullopt), UINT64_MAX);
  // Plain unsigned addition would give 3 here.
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
}

TEST(ProgressReporter, ReportsEveryChangeInOrderAndSaturates) {
  std::vector<InstallProgress> seen;
  // The callback writes into seen by reference, so seen is declared first and outlives the
  // reporter.
  ProgressReporter reporter({0, 0, 0, 3, InstallStage::Preparing}, [&seen](InstallProgress p) { seen.push_back(p); });
  reporter.report();
  reporter.update([](InstallProgress& p) { p.bytes_total = 500; });
  reporter.update([](InstallProgress& p) { p.stage = InstallStage::Fetching; });
  // The counter holds what one attempt has added, net of what it took back. attempt_progress moves
  // it and the reporter together: 300 - 100 leaves 200 in both.
  std::atomic<std::int64_t> attempt{0};
  attempt_progress(attempt, reporter, 300);
  attempt_progress(attempt, reporter, -100);
  EXPECT_EQ(attempt.load(), 200);
  reporter.add_bytes(-attempt.load());  // a failed attempt takes its bytes back
  EXPECT_EQ(reporter.snapshot().bytes_done, 0u);
  // Taking away more than is there stops at zero instead of wrapping to a huge unsigned count.
  reporter.add_bytes(-5);
  EXPECT_EQ(reporter.snapshot().bytes_done, 0u);
  // Two of these reach 2^64 - 2, one short of UINT64_MAX, so the third call is the one that has to
  // saturate.
  reporter.add_bytes(INT64_MAX);
  reporter.add_bytes(INT64_MAX);
  reporter.add_bytes(INT64_MAX);
  EXPECT_EQ(reporter.snapshot().bytes_done, UINT64_MAX);
  // INT64_MIN has no positive counterpart in int64, so its size of 2^63 must be worked out without
  // a signed negation. The first call leaves 2^63 - 1, and the second asks for one more than that
  // and stops at 0.
  reporter.add_bytes(INT64_MIN);
  EXPECT_EQ(reporter.snapshot().bytes_done, UINT64_MAX - (std::uint64_t{1} << 63));
  reporter.add_bytes(INT64_MIN);
  EXPECT_EQ(reporter.snapshot().bytes_done, 0u);

  // This guards the indexing below. The six entries are the initial report, the two updates, the
  // attempt's +300 and -100, and the 200 taken back.
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(seen[0], (InstallProgress{0, 0, 0, 3, InstallStage::Preparing}));
  EXPECT_EQ(seen[1], (InstallProgress{0, 500, 0, 3, InstallStage::Preparing}));
  EXPECT_EQ(seen[2], (InstallProgress{0, 500, 0, 3, InstallStage::Fetching}));
  EXPECT_EQ(seen[3].bytes_done, 300u);
  EXPECT_EQ(seen[4].bytes_done, 200u);
  EXPECT_EQ(seen[5].bytes_done, 0u);

  // A callback that throws does not keep the lock.
  ProgressReporter throwing({}, [](InstallProgress) { throw std::runtime_error("bad callback"); });
  // The exception does not reach the caller, and the byte is still counted. A lock left held by
  // the first call would block the second.
  throwing.add_bytes(1);
  throwing.add_bytes(1);
  EXPECT_EQ(throwing.snapshot().bytes_done, 2u);
}

}  // namespace
}  // namespace launcher_core
