// The detail's buttons, status line and card caption for every state a game
// row can be in, each job kind and stage included, and the looks and ids of
// the buttons.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/view_models/action_buttons.h"
#include "launcher/view_models/library_page.h"

namespace olvane_launcher {
namespace {

using launcher_core::InstallStage;
using launcher_core::InstallProgress;
using account::WaitlistPlace;
using A = LibraryAction;

// The four numbers have the same type, so the compiler does not notice when they are swapped.
// progress(1, 8, 0, 3, ...) means 1 of 8 bytes and 0 of 3 files.
InstallProgress progress(std::uint64_t bytes_done, std::uint64_t bytes_total, std::uint64_t files_done,
                         std::uint64_t files_total, InstallStage stage) {
  return InstallProgress{bytes_done, bytes_total, files_done, files_total, stage};
}


// Takes any of the status types, since each can be assigned to status.value. The other fields keep
// their defaults, so a row without the website flag has no website to offer.
template <class S>
GameRow row_with(S status, bool running = false, bool website = false) {
  GameRow row;
  row.id = "keep";
  row.name = "Glimmer Keep";
  row.status.value = std::move(status);
  row.running = running;
  if (website) row.website = "https://glimmer.example/";
  return row;
}

// Reduces the buttons to their labels to keep the table below short. The actions behind them are
// checked in a test of their own.
std::vector<std::string> labels(const std::vector<ActionButton>& buttons) {
  std::vector<std::string> out;
  for (const auto& b : buttons) out.push_back(b.label);
  return out;
}

TEST(ActionButtons, EveryStateGivesItsButtonsStatusAndCaption) {
  using V = std::vector<std::string>;
  // The size is 12 x 1024 x 1024 bytes, which the status line must show as 12 MB.
  const auto update = std::make_pair(std::string("1.1.0"), std::uint64_t{12'582'912});
  // One row of input with what the four functions must return for it. A primary of nullopt means
  // that there is no main button, and caption holds both the text and its colour.
  struct Case {
    const char* name;
    GameRow row;
    std::optional<ActionButton> primary;
    V secondary;
    std::string status;
    Caption caption;
  };
  // In the captions, accent marks running jobs, an available update and a place on the waitlist,
  // positive marks a game being played, and muted the rest.
  const Rgba muted = Palette::muted, accent = Palette::accent, positive = Palette::positive;
  // Units step by 1024 and end at TB: 1536 bytes are 1.5 KB, and UINT64_MAX, about 2^64, is 2^24 =
  // 16777216 TB. Percentages are rounded: 1 of 8 bytes is 12.5 and shows as 13%, 3 of 17 files is
  // 17.6 and shows as 18%. When the byte total is 0 the files are counted instead, and 0 of 0
  // gives 0% without a division by zero.
  const Case cases[] = {
      {"web", row_with(GameStatus::Web{}), ActionButton{"Play", false, A::Play}, {},
       "Plays in your browser \u00b7 always the latest version", {"Plays in your browser", muted}},
      {"web with a website", row_with(GameStatus::Web{}, false, true), ActionButton{"Play", false, A::Play},
       V{"Visit website"}, "Plays in your browser \u00b7 always the latest version", {"Plays in your browser", muted}},
      {"unknown", row_with(GameStatus::Unknown{}), std::nullopt, {}, "Checking for the latest build\u2026", {"", muted}},
      {"message", row_with(GameStatus::Message{"Not available for Windows yet"}), std::nullopt, {},
       "Not available for Windows yet", {"Not available", muted}},
      {"available", row_with(GameStatus::Available{"1.0.0", 1536}), ActionButton{"Install", false, A::Install}, {},
       "Version 1.0.0 \u00b7 1.5 KB", {"Not installed", muted}},
      {"available, huge", row_with(GameStatus::Available{"1.0.0", UINT64_MAX}),
       ActionButton{"Install", false, A::Install}, {}, "Version 1.0.0 \u00b7 16777216 TB", {"Not installed", muted}},
      {"install before a report", row_with(GameStatus::Busy{std::nullopt, JobKind::Install}),
       ActionButton{"Cancel", false, A::Cancel}, {}, "Installing: preparing\u2026", {"0%", accent}},
      {"update preparing", row_with(GameStatus::Busy{progress(0, 10, 0, 3, InstallStage::Preparing), JobKind::Update}),
       ActionButton{"Cancel", false, A::Cancel}, {}, "Updating: preparing\u2026", {"0%", accent}},
      {"repair fetching bytes",
       row_with(GameStatus::Busy{progress(1, 8, 0, 3, InstallStage::Fetching), JobKind::Repair}, false, true),
       ActionButton{"Cancel", false, A::Cancel}, V{"Visit website"}, "Repairing: 1 B of 8 B", {"13%", accent}},
      {"install fetching, bytes past the total",
       row_with(GameStatus::Busy{progress(2048, 1024, 1, 3, InstallStage::Fetching), JobKind::Install}),
       ActionButton{"Cancel", false, A::Cancel}, {}, "Installing: 2.0 KB of 1.0 KB", {"100%", accent}},
      {"install checking files",
       row_with(GameStatus::Busy{progress(0, 0, 3, 17, InstallStage::Fetching), JobKind::Install}),
       ActionButton{"Cancel", false, A::Cancel}, {}, "Installing: checking files (3 of 17)", {"18%", accent}},
      {"more files done than in total: raw counts, capped caption",
       row_with(GameStatus::Busy{progress(0, 0, 13, 12, InstallStage::Fetching), JobKind::Repair}),
       ActionButton{"Cancel", false, A::Cancel}, {}, "Repairing: checking files (13 of 12)", {"100%", accent}},
      {"update finishing", row_with(GameStatus::Busy{progress(5, 10, 1, 3, InstallStage::Finishing), JobKind::Update}),
       ActionButton{"Cancel", false, A::Cancel}, {}, "Updating: finishing\u2026", {"100%", accent}},
      {"uninstalling", row_with(GameStatus::Busy{progress(0, 0, 0, 0, InstallStage::Fetching), JobKind::Uninstall}),
       std::nullopt, {}, "Uninstalling: checking files (0 of 0)", {"0%", accent}},
      {"installed with an update", row_with(GameStatus::Installed{"1.0.0", update, true}),
       ActionButton{"Update", false, A::Update}, V{"Play this version", "Repair", "Uninstall"},
       "Version 1.0.0 installed \u00b7 1.1.0 is available (12 MB to download)", {"Update available", accent}},
      {"installed, up to date", row_with(GameStatus::Installed{"1.0.0", std::nullopt, true}, false, true),
       ActionButton{"Play", false, A::Play}, V{"Repair", "Uninstall", "Visit website"}, "Version 1.0.0 \u00b7 up to date",
       {"Installed", muted}},
      {"installed, not current", row_with(GameStatus::Installed{"1.0.0", std::nullopt, false}),
       ActionButton{"Play", false, A::Play}, V{"Repair", "Uninstall"}, "Version 1.0.0 \u00b7 installed",
       {"Installed", muted}},
      {"running installed game", row_with(GameStatus::Installed{"1.0.0", update, true}, true, true),
       ActionButton{"Playing", true, A::Play}, V{"Visit website"}, "Playing now", {"Playing", positive}},
      {"running while busy", row_with(GameStatus::Busy{std::nullopt, JobKind::Repair}, true),
       ActionButton{"Playing", true, A::Play}, {}, "Playing now", {"Playing", positive}},
      {"access checking", row_with(GameStatus::Access{std::nullopt, "Checking whether you can play\u2026", true, true}),
       std::nullopt, {}, "Checking whether you can play\u2026", {"Checking\u2026", muted}},
      {"access locked, installed", row_with(GameStatus::Access{std::nullopt, "Invites only", false, true}),
       std::nullopt, V{"Uninstall"}, "Invites only", {"Not available", muted}},
      {"access locked, installed, running",
       row_with(GameStatus::Access{std::nullopt, "Invites only", false, true}, true), ActionButton{"Playing", true, A::Play},
       {}, "Playing now", {"Playing", positive}},
      {"access waiting", row_with(GameStatus::Access{WaitlistPlace::waiting(1234, 56789), "Invites only", false, false}),
       std::nullopt, {}, "Invites only", {"Waitlist #1,234", accent}},
      {"access not joined", row_with(GameStatus::Access{WaitlistPlace::not_joined(), "Invites only", false, false}),
       std::nullopt, {}, "Invites only", {"Not available", muted}},
  };
  // Each row goes through all four functions, so the button, the status line and the caption
  // cannot disagree about a state without a case failing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A running game gives the disabled Playing button whatever its status is, even during a
    // repair or when access is locked. Install, update and repair jobs can be cancelled, but an
    // uninstall has no button.
    EXPECT_EQ(primary_button(c.row), c.primary);
    // A locked game that is installed can still be uninstalled, but not while the access check is
    // under way. While a game runs, Repair and Uninstall are gone and the website stays.
    EXPECT_EQ(labels(secondary_buttons(c.row)), c.secondary);
    // The line shows the raw counts even when they pass the total, such as 2.0 KB of 1.0 KB or 13
    // of 12 files.
    EXPECT_EQ(status_line(c.row), c.status);
    // The caption caps the same counts at 100%. The stage can also decide: preparing shows 0%, and
    // finishing shows 100% even with 5 of 10 bytes done.
    EXPECT_EQ(card_caption(c.row), c.caption);
  }
}

TEST(ActionButtons, SecondaryActionsAndTheBlockNeverRepeat) {
  GameRow row = row_with(GameStatus::Installed{"1.0.0", std::nullopt, true}, false, true);
  const std::vector<ActionButton> all = secondary_buttons(row);
  // Asserted before the indexing below. The order matters as well, as it is the order in which the
  // buttons are returned.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].action, A::Repair);
  EXPECT_EQ(all[1].action, A::Uninstall);
  EXPECT_EQ(all[2].action, A::Website);
  // The actions passed here are already offered elsewhere on the page, so secondary_buttons leaves
  // them out. The website goes, while the other two keep their order.
  const LibraryAction shown[] = {A::Website};
  EXPECT_EQ(labels(secondary_buttons(row, shown)), (std::vector<std::string>{"Repair", "Uninstall"}));
}

TEST(ActionButtons, IdsAndLooks) {
  const ActionButton install{"Install", false, A::Install};
  const ActionButton cancel{"Cancel", false, A::Cancel};
  const ActionButton playing{"Playing", true, A::Play};
  const ActionButton website{"Visit website", false, A::Website};
  // An id is made of the place and the name of the action, not of the label: "Visit website"
  // becomes secondary-Website and "Get an invite" becomes primary-Offer. A changed label therefore
  // leaves the id as it is.
  EXPECT_EQ(button_id(install, true), "primary-Install");
  EXPECT_EQ(button_id(cancel, true), "primary-Cancel");
  EXPECT_EQ(button_id(website, false), "secondary-Website");
  EXPECT_EQ(button_id({"Get an invite", false, A::Offer}, true), "primary-Offer");

  // The same Install button is Accent with 1 and Quiet with 2 as the second argument. Cancel stays
  // Quiet even with 1, a disabled button is Inert, and one that is not primary gets the Secondary
  // look.
  EXPECT_EQ(button_look_kind(install, 1, true), ButtonLookKind::Accent);
  EXPECT_EQ(button_look_kind(install, 2, true), ButtonLookKind::Quiet);
  EXPECT_EQ(button_look_kind(cancel, 1, true), ButtonLookKind::Quiet);
  EXPECT_EQ(button_look_kind(playing, 1, true), ButtonLookKind::Inert);
  EXPECT_EQ(button_look_kind(website, 3, false), ButtonLookKind::Secondary);

  const ButtonLook accent = button_look(ButtonLookKind::Accent);
  // The values are written out here and not taken from the palette, so a change of a colour there
  // that reaches these buttons makes the test fail.
  EXPECT_EQ(accent.background, rgb(0xF2C46D));
  EXPECT_EQ(accent.hover_background, rgb(0xF6CF84));
  EXPECT_EQ(accent.text, rgb(0x231A07));
  EXPECT_EQ(accent.border_width, 0);
  const ButtonLook quiet = button_look(ButtonLookKind::Quiet);
  EXPECT_EQ(quiet.border, rgba(0xFFFFFF, 64));
  EXPECT_EQ(quiet.background, rgba(0x1C2029, 224));
  EXPECT_EQ(quiet.hover_background, rgb(0x262B36));
  const ButtonLook inert = button_look(ButtonLookKind::Inert);
  // An inert button only tells a state, so it takes no focus from the keyboard and does not change
  // the pointer.
  EXPECT_FALSE(inert.focusable);
  EXPECT_FALSE(inert.pointer);
  EXPECT_EQ(inert.text, rgb(0x7BD88F));
  EXPECT_EQ(inert.padding_vertical, 15);
  const ButtonLook secondary = button_look(ButtonLookKind::Secondary);
  EXPECT_EQ(secondary.font_px, 13);
  EXPECT_EQ(secondary.border, rgba(0xFFFFFF, 51));
  EXPECT_EQ(secondary.hover_border, rgba(0xFFFFFF, 89));
}

}  // namespace
}  // namespace olvane_launcher
