// The library page as data: card sizes, digit groups, paragraphs, the
// progress fraction, the waitlist block, the detail's status row with its
// button positions, and the page's choice between a detail and "No games yet."
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/view_models/library_page.h"

namespace olvane_launcher {
namespace {

using launcher_core::InstallStage;
using launcher_core::InstallProgress;
using account::WaitlistPlace;
using A = LibraryAction;

// Card widths run from 150 to 236 px. Five games at 1180 px land between the two ends at 205.6 px,
// the same five at 3000 px stop at 236, and at 400 px they stop at 150 even though five such cards
// no longer fit side by side.
TEST(LibraryPage, CardSizeFollowsTheWindowAndTheGameCount) {
  struct Case {
    float viewport;
    std::size_t count;
    float width;
  };
  const Case cases[] = {
      {900, 0, 236},  {900, 1, 236},  {900, 5, 150},    {900, 200, 150},  {1180, 1, 236}, {1180, 5, 205.6f},
      {1180, 200, 150}, {3000, 1, 236}, {3000, 5, 236}, {3000, 200, 150}, {400, 5, 150},
  };
  for (const Case& c : cases) {
    const CardSize size = card_size(c.count, c.viewport);
    EXPECT_FLOAT_EQ(size.width, c.width) << c.viewport << " px, " << c.count << " games";
    // The cover is 16:9, so its height follows from the width alone; 0.0625 is exactly 1/16 in
    // binary, so the factor adds no rounding of its own.
    EXPECT_FLOAT_EQ(size.cover_height, c.width * 9 * 0.0625f) << c.viewport << " px, " << c.count << " games";
  }
  // Heights written out as numbers, so a change to the ratio can't hide behind the formula in the
  // loop: 205.6 * 9 / 16 = 115.65 and 236 * 9 / 16 = 132.75.
  EXPECT_FLOAT_EQ(card_size(5, 1180).cover_height, 115.65f);
  EXPECT_FLOAT_EQ(card_size(1, 3000).cover_height, 132.75f);
}

TEST(LibraryPage, GroupDigits) {
  // Groups count from the right, so the leading group holds one to three digits: 1234567 becomes
  // 1,234,567, and the largest 64-bit value starts with 18. Up to 999 there is no comma.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {56789, "56,789"}, {1234567, "1,234,567"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(group_digits(number), text);
}

// Text splits at each pair of line feeds, taken from the left, and empty pieces are dropped: four
// line feeds between "one" and "two" make an empty middle piece that goes away. The result holds
// views, so the text passed in has to outlive it.
TEST(LibraryPage, DescriptionParagraphs) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(description_paragraphs(""), V{});
  EXPECT_EQ(description_paragraphs("one\n\n\n\ntwo"), (V{"one", "two"}));
  EXPECT_EQ(description_paragraphs("one\ntwo"), V{"one\ntwo"});
  EXPECT_EQ(description_paragraphs("\n\n\n\n\n\n"), V{});
  EXPECT_EQ(description_paragraphs("a\n\n\nb"), (V{"a", "\nb"}));  // a third line feed opens the next piece
  // A carriage return between the line feeds means no two of them touch, so nothing splits; tags
  // and outer spaces stay in the text as well.
  EXPECT_EQ(description_paragraphs(" <b>x</b> \r\n\r\ny"), V{" <b>x</b> \r\n\r\ny"});
}

TEST(LibraryPage, ProgressFractionIsCappedAtOne) {
  struct Case {
    const char* name;
    std::optional<InstallProgress> progress;
    float fraction;
    const char* percent;
  };
  // The numbers in InstallProgress are bytes done, bytes in total, files done and files in total.
  // Files count only when the byte total is zero, and Finishing reads as full whatever the counts
  // say: 1 of 8 bytes is 0.125 while fetching and 1 when finishing.
  const Case cases[] = {
      {"no report yet", std::nullopt, 0, "0%"},
      {"1 of 8 bytes", InstallProgress{1, 8, 0, 3, InstallStage::Fetching}, 0.125f, "13%"},
      {"bytes past the total", InstallProgress{9, 8, 0, 3, InstallStage::Fetching}, 1, "100%"},
      {"3 of 12 files, nothing to fetch", InstallProgress{0, 0, 3, 12, InstallStage::Fetching}, 0.25f, "25%"},
      {"files past the total", InstallProgress{0, 0, 13, 12, InstallStage::Fetching}, 1, "100%"},
      {"nothing at all", InstallProgress{0, 0, 0, 0, InstallStage::Fetching}, 0, "0%"},
      {"finishing", InstallProgress{1, 8, 1, 3, InstallStage::Finishing}, 1, "100%"},
      {"huge counts", InstallProgress{UINT64_MAX, UINT64_MAX, 0, 0, InstallStage::Fetching}, 1, "100%"},
      {"a half rounds away from zero", InstallProgress{1, 200, 0, 0, InstallStage::Fetching}, 0.005f, "1%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(progress_fraction(c.progress), c.fraction);
    // The percent text is made from the fraction, so it inherits the cap. 0.125 is 12.5 percent
    // and rounds to 13%. For 1 of 200, 0.005f times 100 gives exactly 0.5 in float, hence 1%;
    // multiplied in double it would fall just short of 0.5 and round to 0%.
    EXPECT_EQ(progress_percent(progress_fraction(c.progress)), c.percent);
  }
}

// A row in the Access state with a fixed locked text. The flags decide which of the offer,
// waitlist and website buttons have something to stand on; a false offer or website leaves that
// member at its default.
GameRow locked(std::optional<WaitlistPlace> place, bool offer, bool waitlist, bool website) {
  GameRow row;
  row.id = "tallowreach";
  row.name = "Tallowreach";
  row.status.value = GameStatus::Access{place, "Invites only for now", false, true};
  if (offer) row.offer_label = "Get an invite";
  row.has_waitlist = waitlist;
  if (website) row.website = "https://tallowreach.example/";
  return row;
}

TEST(LibraryPage, WaitlistBlock) {
  using V = std::vector<ActionButton>;
  const ActionButton offer{"Get an invite", false, A::Offer};
  const ActionButton move_up{"Move up the waitlist", false, A::Waitlist};
  struct Case {
    const char* name;
    GameRow row;
    std::optional<WaitlistBlock> block;
  };
  // The place picks the texts: waiting gives the rank and the queue length, not joined a fixed
  // sentence, and off or no place the row's locked text. The offer button comes before the
  // waitlist button. The website button is a fallback: the second row has a website too, but with
  // an offer and a waitlist present it gets no button.
  const Case cases[] = {
      {"waiting", locked(WaitlistPlace::waiting(1234, 56789), false, true, false),
       WaitlistBlock{"#1,234", "in line for the beta \u00b7 56,789 waiting", V{move_up}}},
      {"waiting with an offer", locked(WaitlistPlace::waiting(1234, 56789), true, true, true),
       WaitlistBlock{"#1,234", "in line for the beta \u00b7 56,789 waiting", V{offer, move_up}}},
      {"not joined", locked(WaitlistPlace::not_joined(), false, true, false),
       WaitlistBlock{std::nullopt, "You're not on the waitlist yet", V{{"Join the waitlist", false, A::Waitlist}}}},
      {"off", locked(WaitlistPlace::off(), false, true, false),
       WaitlistBlock{std::nullopt, "Invites only for now", V{move_up}}},
      {"no place, offer only", locked(std::nullopt, true, false, false),
       WaitlistBlock{std::nullopt, "Invites only for now", V{offer}}},
      {"website only", locked(std::nullopt, false, false, true),
       WaitlistBlock{std::nullopt, "Invites only for now", V{{"Visit website", false, A::Website}}}},
      {"nothing to offer", locked(std::nullopt, false, false, false), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(waitlist_block(c.row), c.block);
  }
  // This row has a place, an offer, a waitlist and a website, so the missing block can only come
  // from the checking flag.
  GameRow checking = locked(WaitlistPlace::waiting(1, 2), true, true, true);
  std::get<GameStatus::Access>(checking.status.value).checking = true;
  EXPECT_EQ(waitlist_block(checking), std::nullopt);
}

TEST(LibraryPage, DetailPlacesTheButtonsAfterTheBlock) {
  // Offer and waitlist in the block at 1 and 2; the secondary row drops the
  // block's actions and numbers on from 4... here "Uninstall" at 4 and
  // "Visit website" at 5 (the block has no website button).
  const DetailModel detail = game_detail(locked(WaitlistPlace::waiting(3, 9), true, true, true));
  EXPECT_EQ(detail.status_kind, StatusRowKind::Waitlist);
  // ASSERT ends the test on a wrong size; with EXPECT the indexing below could read past the end.
  ASSERT_EQ(detail.block_buttons.size(), 2u);
  EXPECT_EQ(detail.block_buttons[0].id, "primary-Offer");
  EXPECT_EQ(detail.block_buttons[0].look.kind, ButtonLookKind::Accent);
  EXPECT_EQ(detail.block_buttons[1].id, "primary-Waitlist");
  EXPECT_EQ(detail.block_buttons[1].look.kind, ButtonLookKind::Quiet);
  EXPECT_EQ(detail.block_buttons[1].position, 2);
  ASSERT_EQ(detail.secondary.size(), 2u);
  EXPECT_EQ(detail.secondary[0].id, "secondary-Uninstall");
  // Numbering skips one place between the block and the secondary row, so the first secondary
  // button sits at the block's count plus 2: two block buttons give 4, and the single one below
  // gives 3.
  EXPECT_EQ(detail.secondary[0].position, 4);
  EXPECT_EQ(detail.secondary[1].id, "secondary-Website");
  EXPECT_EQ(detail.secondary[1].position, 5);

  // Website only: the block shows it, so the secondary row does not.
  const DetailModel site = game_detail(locked(std::nullopt, false, false, true));
  ASSERT_EQ(site.block_buttons.size(), 1u);
  EXPECT_EQ(site.block_buttons[0].id, "primary-Website");
  ASSERT_EQ(site.secondary.size(), 1u);
  EXPECT_EQ(site.secondary[0].id, "secondary-Uninstall");
  EXPECT_EQ(site.secondary[0].position, 3);

  // Nothing to offer: the locked text in the pill.
  const DetailModel pill = game_detail(locked(std::nullopt, false, false, false));
  // With no waitlist block to draw, the detail falls back to the pill.
  EXPECT_EQ(pill.status_kind, StatusRowKind::Pill);
  EXPECT_EQ(pill.status_text, "Invites only for now");

  GameRow busy;
  busy.id = "keep";
  busy.description = "First.\n\n\n\nSecond.";
  busy.notice = "Not enough disk space";
  // 4 of 10 bytes gives the progress of 0.4 below. The primary action of a busy game is Cancel,
  // drawn Quiet instead of Accent.
  busy.status.value = GameStatus::Busy{InstallProgress{4, 10, 0, 3, InstallStage::Fetching}, JobKind::Install};
  const DetailModel job = game_detail(busy);
  EXPECT_EQ(job.status_kind, StatusRowKind::Primary);
  // Reading through an empty optional is undefined, so a missing button has to end the test here.
  ASSERT_TRUE(job.primary);
  EXPECT_EQ(job.primary->id, "primary-Cancel");
  EXPECT_EQ(job.primary->look.kind, ButtonLookKind::Quiet);
  EXPECT_TRUE(job.busy);
  EXPECT_FLOAT_EQ(job.progress, 0.4f);
  EXPECT_EQ(job.notice, "Not enough disk space");
  // The paragraphs are strings here, not views as description_paragraphs returns them, so they
  // stay valid after the row is gone.
  EXPECT_EQ(job.paragraphs, (std::vector<std::string>{"First.", "Second."}));
}

TEST(LibraryPage, PageShowsTheSelectedGameOrNoGames) {
  // A selected id without rows gives no detail and no cards, but still a count text.
  const PageModel empty = library_page_model({}, std::string("keep"), 1180);
  EXPECT_FALSE(empty.detail);
  EXPECT_EQ(empty.count_text, "0");
  EXPECT_TRUE(empty.cards.empty());

  std::vector<GameRow> rows(3);
  rows[0].id = "a";
  rows[1].id = "b";
  rows[2].id = "b";  // a repeated id: the first row is the selected one
  rows[1].name = "first b";
  rows[2].name = "second b";
  for (auto& row : rows) row.status.value = GameStatus::Unknown{};
  const PageModel page = library_page_model(rows, std::string("b"), 1180);
  ASSERT_TRUE(page.detail);
  EXPECT_EQ(page.detail->name, "first b");
  EXPECT_EQ(page.count_text, "3");
  EXPECT_FALSE(page.cards[0].selected);
  EXPECT_TRUE(page.cards[1].selected);
  // The page's card size is worked out from the row count and the viewport width it was given.
  EXPECT_FLOAT_EQ(page.card.width, card_size(3, 1180).width);

  // Without a selection the page picks no game by itself; falling back to the first row is the job
  // of corrected_selection.
  EXPECT_FALSE(library_page_model(rows, std::nullopt, 1180).detail);
  EXPECT_FALSE(library_page_model(rows, std::string("B"), 1180).detail);  // byte for byte
}

}  // namespace
}  // namespace olvane_launcher
