// The shell's rules without a window: the Tab order, the URL guard, the
// selection's target and its file, and the folding of change notices.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "launcher/shell/ui_channels.h"
#include "launcher/ui_kit/focus.h"
#include "launcher/ui/main_window.h"
#include "launcher/ui/ui_loops.h"
#include "launcher/ui_kit/url_guard.h"
#include "launcher/views/selected_game.h"
#include "tests/launcher/ui/support/ui_test_support.h"
#include "tests/support/support.h"

namespace {

using namespace olvane_launcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stops are named by their place in the vector, and the expected values are such places, not tab
// indices. The card's indices 10, 0, 0, 20, 11, 1, 12 put the places in the order 1, 2, 5, 0, 4,
// 6, 3, so a step forward from place 2 (index 0) lands on place 5 (index 1). A sort that did not
// keep equal indices in tree order could swap places 1 and 2 and fail the first row.
TEST(TabOrder, SortedByTabIndexTiesInTreeOrderWrapping) {
  // Stops in tree order with their tab indices (unset counts as 0).
  const std::vector<int> card = {10, 0, 0, 20, 11, 1, 12};  // submit, email, password, back, forgot, apple, create
  struct Case {
    std::vector<int> stops;
    std::optional<std::size_t> current;
    bool forward;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      // The order is email(1), password(2), apple(5), submit(0), forgot(4), create(6), back(3).
      {card, 1, true, 2},
      {card, 2, true, 5},
      {card, 5, true, 0},
      {card, 0, true, 4},
      {card, 4, true, 6},
      {card, 6, true, 3},
      {card, 3, true, 1},   // wraps at the end
      {card, 1, false, 3},  // and at the start
      {card, 0, false, 5},
      {card, std::nullopt, true, 1},   // from a non-stop: the first
      {card, std::nullopt, false, 3},  // and the last
      {{0}, 0, true, 0},
      {{0}, 0, false, 0},
      {{}, std::nullopt, true, std::nullopt},
      {{}, std::nullopt, false, std::nullopt},
      {{-1, 0, -1}, std::nullopt, true, 0},  // negative indices come first
      {{-1, 0, -1}, 0, true, 2},
      {{3, 3, 3}, 1, true, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_tab_stop(c.stops, c.current, c.forward), c.expected)
        << "from " << (c.current ? std::to_string(*c.current) : "none") << (c.forward ? " forward" : " back");
  }
}

// Only the start's window holds the UI thread before it first shows, and
// for a bounded time; a window reopened later (a second start, the system's
// reopen) shows at once.
TEST(FirstFrameWaits, OnlyTheStartsWindowWaitsAndForAtMostAFewHundredMilliseconds) {
  // The upper bound is on the sum of both waits, so raising one leaves less for the other: with
  // 300 for the sign-in the covers may take 150, while 151 fails.
  const FirstFrameWaits start = first_frame_waits(WindowOpening::AtStart);
  EXPECT_GT(start.sign_in.count(), 0);
  EXPECT_LE((start.sign_in + start.covers).count(), 450);
  const FirstFrameWaits reopened = first_frame_waits(WindowOpening::Reopened);
  EXPECT_EQ(reopened.sign_in.count(), 0);
  EXPECT_EQ(reopened.covers.count(), 0);
}

TEST(UrlGuard, OnlyHttpsAndLoopbackHttpPass) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://olvane.example/games/ember", true},
      {"https://olvane.example/path?q=1&r=%20#frag", true},
      {"https://olvane.example:8443/", true},
      {"HTTPS://OLVANE.EXAMPLE/", true},
      {"http://127.0.0.1:5123/olvane-return?code=x", true},
      {"http://localhost:8080/", true},
      {"http://olvane.example/", false},
      {"http://127.0.0.2/", false},
      {"http://localhost.evil.example/", false},
      {"http://[::1]/", false},
      {"file:///etc/passwd", false},
      {"file://server/share/run.exe", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"search-ms:query=x", false},
      {"steam://run/1", false},
      {"mailto:someone@example.com", false},
      {"data:text/html,<b>x</b>", false},
      {"https:///no-host", false},
      {"https://", false},
      {"//olvane.example/", false},
      {"olvane.example", false},
      {"", false},
      {"not a url at all", false},
      {"https://olvane.example/ with space", false},
      {"https://olvane.example/\nnext", false},
      {" https://olvane.example/", false},
      {"https://exa mple.com/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_may_open(c.url), c.allowed) << c.url;
}

// A selection that is absent or not in the list counts as place 0, then the offset is added and
// the sum is held within the list: "gone" with +1 gives 0 + 1 = 1, and "c" at place 2 with +1
// stays at 2. An empty list has no place to give, so the result is none.
TEST(Selection, TargetIsClampedAndUnknownCountsAsTheFirst) {
  const std::vector<std::string> games = {"a", "b", "c"};
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> selected;
    int offset;
    std::optional<std::size_t> expected;
  };
  // Ids are compared exactly: "b\n" is not "b", so +1 gives 1 and not 2. The two rows with the
  // limits of int check that adding the offset cannot wrap around: a huge step stops at the last
  // or the first game.
  const std::vector<Case> cases = {
      {games, std::nullopt, +1, 1}, {games, std::nullopt, -1, 0}, {games, "a", -1, 0},  {games, "a", +1, 1},
      {games, "b", -1, 0},          {games, "b", +1, 2},          {games, "c", +1, 2},  {games, "c", -1, 1},
      {games, "gone", +1, 1},       {games, "gone", -1, 0},       {games, "", +1, 1},   {games, "b\n", +1, 1},
      {games, "B", -1, 0},          {{}, std::nullopt, +1, std::nullopt},               {{}, "a", -1, std::nullopt},
      {games, "a", std::numeric_limits<int>::max(), 2}, {games, "c", std::numeric_limits<int>::min(), 0},
      {{"x", "x"}, "x", +1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_by_target(c.ids, c.selected, c.offset), c.expected)
        << (c.selected ? *c.selected : "none") << " " << c.offset;
  }
}

TEST(Selection, TheFileHoldsExactlyTheIdAndDamagedFilesReadAsAbsent) {
  test_support::TempDir data("olvane-selection");
  const fs::path file = data / "selected-game";
  EXPECT_EQ(read_selected_game(data.path()), std::nullopt) << "missing";

  ASSERT_TRUE(write_selected_game(data.path(), "ember-drift"));
  EXPECT_EQ(test_support::read_file(file), "ember-drift");
  // The second id is shorter on purpose. Written over "ember-drift" without truncating, "moss"
  // would leave "mossr-drift" in the file.
  ASSERT_TRUE(write_selected_game(data.path(), "moss"));
  EXPECT_EQ(test_support::read_file(file), "moss") << "truncated, no line break";
  EXPECT_EQ(read_selected_game(data.path()), "moss");

  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  // The limit is 4096 bytes inclusive, so one byte more reads as absent, as do bytes that are not
  // valid UTF-8. An empty file gives an empty id rather than none, and a line break stays part of
  // the id. The strings with a zero byte or broken UTF-8 are built with their length; without it
  // "a\0b" would end after "a".
  const std::vector<Case> cases = {
      {"", ""},
      {"ember-drift\n", "ember-drift\n"},
      {std::string(4096, 'x'), std::string(4096, 'x')},
      {std::string(4097, 'x'), std::nullopt},
      {std::string(1 << 20, 'x'), std::nullopt},
      {std::string("ember\xff\xfe", 7), std::nullopt},
      {std::string("\xc3", 1), std::nullopt},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    test_support::write_file(file, c.content);
    EXPECT_EQ(read_selected_game(data.path()), c.expected) << c.content.size() << " bytes";
  }

  // A folder that cannot hold the file: the write fails and says so.
  EXPECT_FALSE(write_selected_game(data / "no-such-folder", "moss"));
}

TEST(ChangedLoop, FiftyNoticesGiveOneRedrawAndALaterNoticeAnother) {
  ui_test::application();
  UiChannel<Unit> changed = changed_channel();
  int redraws = 0;
  // The callback refers to the counter, which is declared before the loop and therefore outlives
  // it.
  ChangedLoop loop(std::move(changed.receiver), [&] { ++redraws; });

  // Sent on this thread before the loop runs: all of them wait for one drain.
  for (int i = 0; i < 50; ++i) changed.sender.send(Unit{});
  ASSERT_TRUE(ui_test::wait_for([&] { return redraws >= 1; }));
  // Reaching one redraw does not rule out a second, so the event loop runs on for 400 ms before
  // the exact count is checked.
  QTest::qWait(400);
  EXPECT_EQ(redraws, 1);

  changed.sender.send(Unit{});
  ASSERT_TRUE(ui_test::wait_for([&] { return redraws >= 2; }));
  QTest::qWait(400);
  EXPECT_EQ(redraws, 2);
}

TEST(ChangedLoop, ARedrawWaitsForTheFoldingDelay) {
  ui_test::application();
  UiChannel<Unit> changed = changed_channel();
  int redraws = 0;
  // The delay of one hour cannot pass during the test, so a redraw seen here could not have come
  // from the delay running out.
  ChangedLoop loop(std::move(changed.receiver), [&] { ++redraws; }, nullptr, 1h);
  changed.sender.send(Unit{});
  // This wait runs the event loop, so the notice has its chance to be received; the count then
  // shows that receiving it does not draw by itself.
  QTest::qWait(300);
  EXPECT_EQ(redraws, 0) << "nothing is drawn before the delay has passed";
}

}  // namespace
