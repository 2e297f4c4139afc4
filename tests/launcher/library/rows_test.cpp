/*
 * Checks what game_rows derives from the library's state: each row's status, notice, running mark
 * and update size. The row tests write releases, installs, jobs or notices through lock_state, or
 * verdicts through the fixture's account, let go of the state, then build the rows and compare.
 * Further down, tests call release_contents, release_facts and download_size directly, with the
 * installer's update_download_size or a single-pass index as the reference. The last test joins
 * the two halves: it drives a refresh, a load and a store, and uses a counter to show whether
 * building the rows had to work out a size.
 */
#include <gtest/gtest.h>

#include "core/installer/release_files.h"
#include "launcher/library/update_sizes.h"
#include "tests/launcher/library/library_fixture.h"

namespace library_test {

using namespace olvane_launcher;
using launcher_core::CatalogGame;
using launcher_core::InstallProgress;
using launcher_core::Release;

namespace {

using launcher_core::ReleaseFile;

// The two sizes differ so that a total shows what was counted: 50 is file_b alone, 100 is file_a
// once, 200 is file_a's content twice.
const ReleaseFile file_a{"game", std::string(64, 'a'), 100, true};
const ReleaseFile file_b{"data/b.pak", std::string(64, 'b'), 50, false};

// Takes the game by value and returns the changed copy, so the result can go straight into a
// catalog. The waitlist flag decides only whether the rule names a waitlist; the locked text and
// the offer link are set either way.
CatalogGame with_access(CatalogGame game, bool waitlist) {
  launcher_core::Access access;
  access.who = launcher_core::Who::Game;
  access.api = "https://api.example";
  access.locked = "Invites only for now";
  if (waitlist) access.waitlist = launcher_core::Waitlist{"https://api.example/waitlist", "https://example/wait"};
  access.offer = launcher_core::Link{"Get an invite", "https://example/invite"};
  game.access = access;
  return game;
}

// Builds all rows afresh on every call, so a test can change the state and ask again. An unknown
// id records a failure and returns a default status rather than stopping the test, because ASSERT
// macros can't be used in a function that returns a value.
GameStatus status_for(LibraryFixture& f, const std::string& id) {
  for (auto& row : game_rows(*f.library))
    if (row.id == id) return row.status;
  ADD_FAILURE() << "no row " << id;
  return {};
}

TEST(GameRows, AnEmptyCatalogGivesNoRows) {
  LibraryFixture f;
  EXPECT_TRUE(game_rows(*f.library).empty());
}

// Without an install, a stored "no release" entry decides first, even offline; with no entry at
// all, offline gives the unreachable message and online gives Unknown. With an install the status
// stays Installed, and the release only decides whether an update is offered.
TEST(GameRows, StatusFollowsTheDecisionOrder) {
  const Release v1 = release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", {file_a});
  const Release v2 = release_of("keep", "2.0", "2026-03-01T00:00:00.000Z", {file_a, file_b});
  const Release same_instant = release_of("keep", "1.1", "2026-02-01T00:00:00.000Z", {file_b});
  const Release earlier = release_of("keep", "0.9", "2026-01-15T00:00:00.000Z", {file_b});
  // Two paths with one hash. As a first install the row shows 100 + 100 = 200, while an update's
  // download size counts a content once.
  const Release doubled = release_of("keep", "3.0", "2026-03-01T00:00:00.000Z", {file_a, {"copy", file_a.sha256, 100, false}});

  struct Case {
    const char* name;
    // The outer optional says whether the releases map gets an entry; the inner one is that
    // entry's value. std::nullopt therefore means nothing was fetched, and
    // std::optional<Release>{} means the answer was that there is no release.
    std::optional<std::optional<Release>> latest;  // no entry / entry none / release
    std::optional<Release> installed;
    bool offline;
    GameStatus::Installed installed_status;  // used when installed
    // Read only when installed is empty. The installed cases leave it as {}, which is Unknown, the
    // variant's first alternative.
    std::variant<GameStatus::Unknown, GameStatus::Message, GameStatus::Available> other;
  };
  // The last value of an Installed status is true in the cases that are online and have an entry
  // for the game, even an empty one, and false when offline or when nothing was fetched. An update
  // needs a different release that is not older: 1.1 at the same instant as 1.0 is offered, 0.9 is
  // not.
  const Case cases[] = {
      {"nothing known", std::nullopt, std::nullopt, false, {}, GameStatus::Unknown{}},
      {"nothing known, offline", std::nullopt, std::nullopt, true, {}, GameStatus::Message{"Can't reach the download server"}},
      {"no release wins over offline", std::optional<Release>{}, std::nullopt, true, {},
       GameStatus::Message{"Not available for Windows yet"}},
      {"available, duplicate files both counted", doubled, std::nullopt, false, {}, GameStatus::Available{"3.0", 200}},
      {"installed, no release, online", std::optional<Release>{}, v1, false, {"1.0", std::nullopt, true}, {}},
      {"installed, no release, offline", std::optional<Release>{}, v1, true, {"1.0", std::nullopt, false}, {}},
      {"installed, nothing known", std::nullopt, v1, false, {"1.0", std::nullopt, false}, {}},
      {"installed, same release", v1, v1, false, {"1.0", std::nullopt, true}, {}},
      {"update: new file only counted", v2, v1, false, {"1.0", std::make_pair(std::string("2.0"), std::uint64_t{50}), true}, {}},
      {"update at the same instant", same_instant, v1, false,
       {"1.0", std::make_pair(std::string("1.1"), std::uint64_t{50}), true}, {}},
      {"earlier release is no update", earlier, v1, false, {"1.0", std::nullopt, true}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps releases, installs and the offline flag of one case out of
    // the next.
    LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep")}));
    {
      auto state = f.library->lock_state();
      // Only the outer optional is tested and unwrapped, so an entry without a release is stored
      // as an empty value instead of being left out.
      if (c.latest) state->releases["keep"] = *c.latest;
      if (c.installed) state->installs["keep"] = install_state_of(*c.installed);
      state->offline = c.offline;
    }
    GameStatus status = status_for(f, "keep");
    if (c.installed) {
      auto* got = std::get_if<GameStatus::Installed>(&status.value);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, c.installed_status);
    } else if (auto* want = std::get_if<GameStatus::Message>(&c.other)) {
      auto* got = std::get_if<GameStatus::Message>(&status.value);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, *want);
    } else if (auto* want = std::get_if<GameStatus::Available>(&c.other)) {
      auto* got = std::get_if<GameStatus::Available>(&status.value);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, *want);
    } else {
      EXPECT_TRUE(std::holds_alternative<GameStatus::Unknown>(status.value));
    }
  }
}

// The rows come in catalog order, which the indexes below rely on. A job outranks the access rule,
// and the rule outranks both an install and the web status; only a MayPlay verdict lets the status
// behind the rule through.
TEST(GameRows, JobsAndAccessRulesComeFirst) {
  CatalogGame locked = with_access(native_game("keep", "Glimmer Keep"), true);
  CatalogGame plain_rule = with_access(native_game("plain"), false);
  CatalogGame web_locked = with_access(web_game("webby"), false);
  CatalogGame checking = with_access(native_game("check"), true);
  CatalogGame busy = with_access(native_game("busy"), false);
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {locked, plain_rule, web_locked, checking, busy}));
  f.account->verdicts["check"] = AccessVerdict::Checking;
  f.account->places["keep"] = account::WaitlistPlace::waiting(3, 40);
  f.account->places["plain"] = account::WaitlistPlace::waiting(1, 2);  // rule names no waitlist
  {
    auto state = f.library->lock_state();
    // An installed game still shows its access status while the rule is not passed.
    state->installs["keep"] = install_state_of(release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", {file_a}));
    InstallProgress progress{};
    progress.bytes_done = 5;
    // This game has an access rule and no verdict, so a Busy row shows that the job is looked at
    // before the rule.
    state->jobs["busy"] = Job{launcher_core::CancelToken(), progress, JobKind::Repair};
    state->notices["keep"] = "Close Glimmer Keep first.";
  }
  auto rows = game_rows(*f.library);
  ASSERT_EQ(rows.size(), 5u);

  auto* keep = std::get_if<GameStatus::Access>(&rows[0].status.value);
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(*keep, (GameStatus::Access{account::WaitlistPlace::waiting(3, 40), "Invites only for now", false, true}));
  EXPECT_EQ(rows[0].offer_label, "Get an invite");
  EXPECT_TRUE(rows[0].has_waitlist);
  EXPECT_EQ(rows[0].notice, "Close Glimmer Keep first.");

  auto* plain = std::get_if<GameStatus::Access>(&rows[1].status.value);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->waitlist, std::nullopt);
  EXPECT_FALSE(rows[1].has_waitlist);

  EXPECT_TRUE(std::holds_alternative<GameStatus::Access>(rows[2].status.value));  // not Web

  auto* check = std::get_if<GameStatus::Access>(&rows[3].status.value);
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->checking);
  EXPECT_EQ(check->text, "Checking whether you can play\u2026");

  auto* job = std::get_if<GameStatus::Busy>(&rows[4].status.value);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->kind, JobKind::Repair);
  ASSERT_TRUE(job->progress);
  EXPECT_EQ(job->progress->bytes_done, 5u);

  // May play: the rule is passed and the native status shows.
  f.account->verdicts["plain"] = AccessVerdict::MayPlay;
  // No release was stored for this game and the library is not offline, so its native status is
  // Unknown.
  EXPECT_TRUE(std::holds_alternative<GameStatus::Unknown>(status_for(f, "plain").value));
}

TEST(GameRows, RunningAndNotices) {
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("a", "Alpha"), native_game("b")}));
  {
    auto state = f.library->lock_state();
    state->launched.insert("a");
    state->scanned["b"] = true;  // unconfirmed does not count
  }
  auto rows = game_rows(*f.library);
  EXPECT_TRUE(rows[0].running);
  EXPECT_FALSE(rows[1].running);

  // Empties the channel first, so that the count below covers only the two notices.
  f.drain_changes();
  set_close_first_notice(*f.library, "a");
  // This id is not in the catalog, so there is no name to put in the notice and the general
  // wording is used.
  set_close_first_notice(*f.library, "gone");
  EXPECT_EQ(f.drain_changes(), 2);
  auto state = f.library->lock_state();
  EXPECT_EQ(state->notices["a"], "Close Alpha first.");
  EXPECT_EQ(state->notices["gone"], "Close the game first.");
}


// The update's size is remembered for the pair of releases it was worked
// out for: a new install state or a new latest release gives a new size.
TEST(GameRows, UpdateSizeFollowsEachNewRelease) {
  const ReleaseFile file_c{"data/c.pak", std::string(64, 'c'), 7, false};
  const Release v1 = release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", {file_a});
  const Release v2 = release_of("keep", "2.0", "2026-03-01T00:00:00.000Z", {file_a, file_b, file_c});
  const Release v3 = release_of("keep", "3.0", "2026-04-01T00:00:00.000Z", {file_a, file_c});
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep")}));
  // Returns the offered label and size, or nullopt when the installed release is current. A status
  // other than Installed also records a failure, so the two kinds of nullopt can be told apart.
  auto update_of = [&]() -> std::optional<std::pair<std::string, std::uint64_t>> {
    const GameStatus status = status_for(f, "keep");
    auto* installed = std::get_if<GameStatus::Installed>(&status.value);
    if (installed == nullptr) {
      ADD_FAILURE() << "not installed";
      return std::nullopt;
    }
    return installed->update;
  };
  {
    auto state = f.library->lock_state();
    state->installs["keep"] = install_state_of(v1);
    state->releases["keep"] = v2;
  }
  // The hash of file_a is already installed, so only b and c count: 50 + 7 = 57. The second call
  // must give the same answer from the remembered size.
  EXPECT_EQ(update_of(), std::make_pair(std::string("2.0"), std::uint64_t{57}));
  EXPECT_EQ(update_of(), std::make_pair(std::string("2.0"), std::uint64_t{57}));
  f.library->lock_state()->installs["keep"] = install_state_of(release_of("keep", "1.5", "2026-02-15T00:00:00.000Z", {file_b}));
  // Release 1.5 holds only file_b, so now a and c are missing: 100 + 7 = 107. A size kept from the
  // earlier install state would still say 57.
  EXPECT_EQ(update_of(), std::make_pair(std::string("2.0"), std::uint64_t{107}));
  f.library->lock_state()->releases["keep"] = v3;
  // The missing contents are again a and c, so the size stays 107 and only the label shows that
  // the new release was taken up.
  EXPECT_EQ(update_of(), std::make_pair(std::string("3.0"), std::uint64_t{107}));
  f.library->lock_state()->installs["keep"] = install_state_of(v3);
  EXPECT_EQ(update_of(), std::nullopt);
}

// The index-based download size agrees with the installer's own count.
TEST(GameRows, DownloadSizeAgreesWithTheInstaller) {
  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3');
  const std::vector<ReleaseFile> installed{{"a", h1, 10, false}, {"b", h2, 20, false}};
  const std::vector<ReleaseFile> next_files[] = {
      {},
      {{"a", h1, 10, false}},
      {{"x", h3, 5, false}, {"y", h3, 9, false}},  // one content, first size counts
      {{"x", h3, 5, false}, {"b", h2, 20, false}, {"bad", "NOT-HEX", 4, false}},
      {{"x", h3, UINT64_MAX, false}, {"z", std::string(64, '4'), 2, false}},  // saturates
  };
  const Release before = release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", installed);
  for (const auto& files : next_files) {
    // The facts of both releases are built separately and then compared by content, so a file that
    // moved to another path but kept its hash is no download.
    const Release next = release_of("keep", "2.0", "2026-03-01T00:00:00.000Z", files);
    EXPECT_EQ(download_size(release_facts(next), release_facts(before)),
              launcher_core::update_download_size(next, before))
        << files.size();
    // Default facts stand for no installed release, as std::nullopt does for the installer;
    // nothing can be subtracted then.
    EXPECT_EQ(download_size(release_facts(next), ReleaseFacts{}),
              launcher_core::update_download_size(next, std::nullopt));
  }
}

// The contents index worked out in pieces on several threads holds the same
// facts: each distinct hash once, sorted, with the size of its first file,
// and the saturating total of every file.
TEST(GameRows, ContentsWorkedOutInPiecesAreTheSame) {
  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3'), h4(64, 'f');
  const std::vector<ReleaseFile> lists[] = {
      {{"a", h1, 1, false}, {"b", h2, 2, false}},
      // The same hash first in a later piece than another repeated hash.
      {{"a", h3, 1, false}, {"b", h4, 2, false}, {"c", h2, 3, false}, {"d", h1, 4, false}, {"e", h2, 5, false},
       {"f", h1, 6, false}, {"g", h4, 7, false}, {"h", h3, 8, false}, {"i", h1, 9, false}},
      {{"a", h2, UINT64_MAX - 3, false}, {"b", h1, 2, false}, {"c", h2, 9, false}, {"d", h3, 2, false}},  // saturates
      {{"a", "NOT-HEX", 4, false}, {"b", h1, 1, false}, {"c", "not-hex", 5, false}, {"d", "NOT-HEX", 6, false},
       {"e", std::string(64, 'A'), 7, false}},
  };
  boost::asio::thread_pool pool(4);
  const launcher_core::Parallel parallel = launcher_core::parallel_on(pool, 4);
  for (std::size_t l = 0; l < std::size(lists); ++l) {
    const Release release = release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", lists[l]);
    // The index made without a thread pool is the reference for the ones made in pieces.
    const ReleaseFacts one = release_contents(release);
    // Changing the chunk moves the cuts between pieces, so a repeated hash falls within one piece
    // for some values and across pieces for others. Joining must still keep the size of the file
    // that comes first in the list, whichever thread ends first.
    for (const std::size_t chunk : {1, 2, 3, 4}) {
      const ReleaseFacts pieces = release_contents(release, parallel, chunk);
      EXPECT_EQ(pieces.size, one.size) << l << ", " << chunk;
      ASSERT_TRUE(pieces.contents);
      ASSERT_EQ(pieces.contents->size(), one.contents->size()) << l << ", " << chunk;
      for (std::size_t i = 0; i < one.contents->size(); ++i) {
        EXPECT_EQ((*pieces.contents)[i].sha256, (*one.contents)[i].sha256) << l << ", " << chunk << ", " << i;
        EXPECT_EQ((*pieces.contents)[i].size, (*one.contents)[i].size) << l << ", " << chunk << ", " << i;
      }
    }
  }
  // The facts themselves, for the list of repeated hashes.
  const ReleaseFacts facts = release_contents(release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", lists[1]), parallel, 2);
  ASSERT_EQ(facts.contents->size(), 4u);
  // In list order, hash 3 is first seen at size 1, f at 2, 2 at 3 and 1 at 4; sorted by hash that
  // reads 4, 3, 1, 2.
  const std::uint64_t first_sizes[] = {4, 3, 1, 2};  // hashes 1, 2, 3, f in order
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*facts.contents)[i].size, first_sizes[i]) << i;
  // The total takes in the repeats too: 1 + 2 + ... + 9 = 45, where the four indexed sizes add up
  // to only 10.
  EXPECT_EQ(facts.size, 45u);
  // With a chunk of 1 the overflow arises while pieces are joined, so that sum has to saturate as
  // well; a plain 64-bit sum would wrap round to 9.
  EXPECT_EQ(release_contents(release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", lists[2]), parallel, 1).size,
            UINT64_MAX);
}

// A content's key is its hash as bytes, every digit of it: hashes one digit
// apart, at any place, are different contents.
TEST(GameRows, ContentsAreKeyedByEveryDigitOfTheHash) {
  const std::string digits = "0123456789abcdeffedcba98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";
  std::vector<ReleaseFile> files{{"base", digits, 1, false}};
  for (std::size_t at = 0; at < 64; ++at) {
    std::string changed = digits;
    // Gives another valid lower-case hex digit: 9 becomes a, f becomes 0, and the others move up
    // by one, such as 3 to 4. Adding one to 9 or f would leave the hex digits.
    changed[at] = changed[at] == '9' ? 'a' : changed[at] == 'f' ? '0' : static_cast<char>(changed[at] + 1);
    files.push_back({"f" + std::to_string(at), changed, 1, false});
  }
  const ReleaseFacts facts = release_contents(release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", files));
  // The base and 64 variants make 65. A variant differs from the base at one place and from
  // another variant at two, so a key that ignored any digit would merge one variant with the base
  // and give 64.
  ASSERT_EQ(facts.contents->size(), 65u);
  // Two digits make one byte, high digit first: "01" is 0x01 and "23" is 0x23.
  const std::array<std::uint8_t, 32> bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                                              0x98, 0x76, 0x54, 0x32, 0x10, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                                              0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
  EXPECT_TRUE(std::any_of(facts.contents->begin(), facts.contents->end(),
                          [&](const ReleaseContent& c) { return c.sha256 == bytes; }));
}

}  // namespace
}  // namespace library_test

namespace library_test {
namespace {

using olvane_launcher::sizes_worked_out_by_rows;

// Returns the update of the first installed row, which is enough for a catalog of one game. It
// runs game_rows, so the counter has to be read after it to include any work the rows did.
std::optional<std::pair<std::string, std::uint64_t>> offered(LibraryFixture& f) {
  for (const GameRow& row : game_rows(*f.library))
    if (auto* installed = std::get_if<GameStatus::Installed>(&row.status.value)) return installed->update;
  ADD_FAILURE() << "not installed";
  return std::nullopt;
}

// The rows only copy: a refresh that brings a new release, a start that reads
// the install states and a job's end that stores a new one leave game_rows
// no size to work out, and the sizes are the installer's.
TEST(GameRows, HaveEverySizeWorkedOutWhenReleasesAndStatesAreStored) {
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep")}));
  std::vector<ReleaseFile> files{ReleaseFile{"game", test_support::sha256_of("game"), 5, true}};
  for (int i = 0; i < 3000; ++i)
    files.push_back(ReleaseFile{"data/" + std::to_string(i), test_support::sha256_of(std::to_string(i)),
                                static_cast<std::uint64_t>(i + 1), false});
  const Release v1 = release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", files);
  // Changes every tenth entry from index 1, 300 of the 3001 files, after v1 has taken its own
  // copy. Entry i has size i, so going from v1 to v2 needs 1 + 11 + ... + 2991 = 448800 bytes.
  for (std::size_t i = 1; i < files.size(); i += 10) files[i].sha256 = test_support::sha256_of("new " + files[i].path);
  const Release v2 = release_of("keep", "2.0", "2026-03-01T00:00:00.000Z", files);
  // Release 1.5 differs from v2 only in this entry, so that update is just its 2 bytes, far from
  // the size for v1; a stale figure would show at once.
  files[2].sha256 = test_support::sha256_of("newer");
  const Release v1_5 = release_of("keep", "1.5", "2026-02-15T00:00:00.000Z", files);
  // Has to be on disk before the refresh, because the first check after it already expects the
  // game to be installed at 1.0.
  test_support::write_file(f.data.path() / "Games" / "keep" / "state.json",
                           launcher_core::install_state_text(install_state_of(v1)));
  f.put_release(v2);
  f.serve();

  // The counter takes no library, so rows built by earlier tests in the same process may have
  // raised it. The checks compare with this starting value, not with zero.
  const std::uint64_t before = sizes_worked_out_by_rows();
  f.run(start_refresh(f.library).wait());
  EXPECT_EQ(offered(f), std::make_pair(std::string("2.0"), launcher_core::update_download_size(v2, v1)));
  EXPECT_EQ(sizes_worked_out_by_rows(), before) << "after a refresh";

  // A new start: the state is read while the release is known.
  test_support::write_file(f.data.path() / "Games" / "keep" / "state.json",
                           launcher_core::install_state_text(install_state_of(v1_5)));
  // Here the release is known first and the install state comes second, the other order in which a
  // pair can become complete; the size must be ready after this as well.
  f.run(load_install_states(f.library));
  EXPECT_EQ(offered(f), std::make_pair(std::string("2.0"), launcher_core::update_download_size(v2, v1_5)));
  EXPECT_EQ(sizes_worked_out_by_rows(), before) << "after the install states were read";

  // A job's end.
  store_kept(*f.library, {}, {{"keep", KeptInstall(install_state_of(v1))}});
  EXPECT_EQ(offered(f), std::make_pair(std::string("2.0"), launcher_core::update_download_size(v2, v1)));
  EXPECT_EQ(sizes_worked_out_by_rows(), before) << "after a job's end";

  // The seam counts: a state written past the library's stores is worked
  // out by the rows.
  f.library->lock_state()->installs["keep"] = install_state_of(v1_5);
  // Assigning to the map directly skips the step that works out the size, so this one build of the
  // rows has to do it.
  EXPECT_EQ(offered(f), std::make_pair(std::string("2.0"), launcher_core::update_download_size(v2, v1_5)));
  // Exactly one more shows that the counter does move, which gives the unchanged counts above
  // their meaning.
  EXPECT_EQ(sizes_worked_out_by_rows(), before + 1);
}

}  // namespace
}  // namespace library_test
