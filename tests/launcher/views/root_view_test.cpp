// The main window's root view on the offscreen platform over the real
// account session (against the scripted accounts host), a real library on a
// release host that does not answer (or a scripted one), and a real launcher
// updater: the header in each state, the card while signed out, the swap to
// the library page at a sign-in with one refresh, and the card again after
// "Sign out".
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <QTest>

#include "launcher/account/sign_out.h"
#include "tests/launcher/ui/support/ui_test_support.h"
#include "tests/launcher/views/main_window_fixture.h"

namespace olvane_launcher::views {
namespace {

using namespace testing;

class RootWindow : public MainWindowTest {};

TEST_F(RootWindow, SignedOutShowsOnlyTheWordmarkAndTheCard) {
  load_discovery(email_discovery);
  open();
  EXPECT_TRUE(header_shows("wordmark"));
  EXPECT_FALSE(header_shows("notice"));
  EXPECT_FALSE(header_shows("restart"));
  EXPECT_FALSE(header_shows("account-area"));
  EXPECT_TRUE(header_shows("account-card"));
  EXPECT_FALSE(header_shows("library-page"));
  EXPECT_TRUE(wait_until([&] { return focused() == "email"; })) << focused().toStdString();
  QQuickItem* header = find_by_id(*window_, "header");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->height(), 52);
  const QImage shot = save_screenshot(*window_, "root-" + test_name());
  EXPECT_EQ(shot.pixelColor(600, 10), QColor("#151820")) << "header";
  EXPECT_EQ(shot.pixelColor(600, 51), QColor("#262B36")) << "the header's bottom rule";
  EXPECT_EQ(shot.pixelColor(5, 300), QColor("#0E1014")) << "window";
  // The wordmark is drawn in white only: every pixel of its box is the
  // header's colour, white, or a blend of the two.
  bool white = false;
  int off = 0;
  for (int x = 20; x < 96; ++x) {
    for (int y = 15; y < 37; ++y) {
      const QColor c = shot.pixelColor(x, y);
      if (c == QColor("#FFFFFF")) white = true;
      const double r = (c.red() - 0x15) / double(255 - 0x15);
      const double g = (c.green() - 0x18) / double(255 - 0x18);
      const double b = (c.blue() - 0x20) / double(255 - 0x20);
      if (std::abs(r - g) > 0.03 || std::abs(g - b) > 0.03) ++off;
    }
  }
  EXPECT_EQ(off, 0);
  EXPECT_TRUE(white);
}

TEST_F(RootWindow, StagedUpdateShowsSignedOutAndAnErrorReplacesTheOfflineText) {
  load_discovery(email_discovery);
  stage("0.2.0");
  // Offline while signed out: no notice.
  launcher_core::block_on(runtime_->executor(), start_refresh(library_).wait());
  open();
  ASSERT_TRUE(header_shows("restart"));
  EXPECT_TRUE(shows_text(*window_, "Restart to update the launcher to 0.2.0"));
  EXPECT_FALSE(header_shows("notice"));
  save_screenshot(*window_, "root-" + test_name());

  sign_in_saved("ada@example.com");
  ASSERT_TRUE(wait_until([&] { return header_shows("notice"); }));
  EXPECT_TRUE(shows_text(*window_, "Can't reach the download server. Installed games still play."));
  EXPECT_TRUE(header_shows("account-area"));
  EXPECT_TRUE(shows_text(*window_, "ada@example.com"));
  EXPECT_TRUE(shows_text(*window_, "Sign out"));
  save_screenshot(*window_, "root-SignedInOfflineWithUpdate");

  // A restart that fails leaves its sentence in the notice, in place of the
  // offline text.
  click("restart");
  ASSERT_TRUE(wait_until([&] { return view()->error.has_value(); }));
  render();
  QQuickItem* notice = find_by_id(*window_, "notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->property("text").toString().toStdString(), *view()->error);
  EXPECT_FALSE(shows_text(*window_, "Can't reach the download server. Installed games still play."));
  save_screenshot(*window_, "root-RestartFailed");
}

TEST_F(RootWindow, HeaderButtonsShowTheirRingOnlyAfterTab) {
  load_discovery(email_discovery);
  sign_in_saved("ada@example.com");
  open();
  QQuickItem* sign_out = find_by_id(*window_, "sign-out");
  ASSERT_NE(sign_out, nullptr);
  auto ring = [&] { return sign_out->property("border").value<QObject*>()->property("color").value<QColor>(); };
  sign_out->forceActiveFocus();
  EXPECT_EQ(ring().alpha(), 0) << "focused by the program, not by Tab";
  // Round the window's Tab order until it comes back to "Sign out".
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(window_.data(), Qt::Key_Tab);
    if (window_->activeFocusItem() == sign_out) break;
  }
  ASSERT_EQ(window_->activeFocusItem(), sign_out);
  ASSERT_TRUE(wait_until([&] { return ring() == QColor("#ECE9E4"); }));
  save_screenshot(*window_, "root-" + test_name());
  QTest::mouseClick(window_.data(), Qt::LeftButton, {}, QPoint(600, 300));
  EXPECT_TRUE(wait_until([&] { return ring().alpha() == 0; }));
}

TEST_F(RootWindow, ALongLabelIsCutAt240Pixels) {
  load_discovery(email_discovery);
  sign_in_saved(std::string(2000, 'w') + "@example.com");
  open();
  QQuickItem* label = find_by_id(*window_, "account-label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->width(), 240);
  EXPECT_EQ(label->property("lineCount").toInt(), 1);
  EXPECT_TRUE(label->property("truncated").toBool());
  QQuickItem* sign_out = find_by_id(*window_, "sign-out");
  ASSERT_NE(sign_out, nullptr);
  const QPointF right = sign_out->mapToScene(QPointF(sign_out->width(), 0));
  EXPECT_LE(right.x(), 1180 - 20 + 0.5) << "the header keeps its right padding";
  save_screenshot(*window_, "root-" + test_name());
}

TEST_F(RootWindow, HostileLabelAndNoticeStayPlainTextInTheirBoxes) {
  load_discovery(email_discovery);
  // Right-to-left text, bidi overrides, control characters and markup.
  const std::string label = "\u202E\u05E9\u05DC\u05D5\u05DD <b>bold</b>\x07\x1B[31m" + std::string(9000, 'x');
  sign_in_saved(label);
  open();
  view()->error = "<a href=\"file:///etc/passwd\">click</a><img src=x>";
  render();
  QQuickItem* label_item = find_by_id(*window_, "account-label");
  QQuickItem* notice = find_by_id(*window_, "notice");
  ASSERT_NE(label_item, nullptr);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(label_item->property("text").toString(), QString::fromStdString(label));
  EXPECT_EQ(notice->property("text").toString(), QString::fromStdString(*view()->error));
  for (QQuickItem* item : {label_item, notice}) {
    EXPECT_EQ(item->property("textFormat").toInt(), 0) << "Text.PlainText";
    EXPECT_EQ(item->property("lineCount").toInt(), 1);
    EXPECT_TRUE(item->property("hoveredLink").toString().isEmpty());
  }
  EXPECT_LE(label_item->width(), 240);
  EXPECT_EQ(find_by_id(*window_, "header")->height(), 52);
  // Everything in the header stays inside the window.
  for (const char* id : {"notice", "account-area", "sign-out"}) {
    QQuickItem* item = find_by_id(*window_, id);
    ASSERT_NE(item, nullptr) << id;
    const QPointF left = item->mapToScene(QPointF(0, 0));
    const QPointF right = item->mapToScene(QPointF(item->width(), item->height()));
    EXPECT_GE(left.x(), 0) << id;
    EXPECT_LE(right.x(), 1180) << id;
    EXPECT_LE(right.y(), 52) << id;
  }
  save_screenshot(*window_, "root-" + test_name());
}

TEST_F(RootWindow, SignInSwapsToThePageOnceAndSignOutBringsAFreshCard) {
  // A release host that answers, so that each catalog refresh shows as one
  // request for catalog.json.
  FakeHost release_host;
  release_root_ = release_host.base_url();
  auto catalog_requests = [&] {
    std::size_t count = 0;
    for (const auto& request : release_host.requests()) count += request.path == "/catalog.json" ? 1 : 0;
    return count;
  };
  ui_test::RecordingPromptHost prompts;
  load_discovery(email_discovery);
  open();
  ASSERT_TRUE(wait_until([&] { return focused() == "email"; })) << focused().toStdString();
  AccountPanelView* card = frame()->card();
  ASSERT_NE(card, nullptr);
  // Coming to the window may start a refresh (the window becoming active);
  // let it start and end first, so that the sign-in's refresh is a run of
  // its own.
  wait_until([&] { return library_->refreshes.last_start().has_value(); }, std::chrono::seconds(2));
  ASSERT_TRUE(wait_until([&] {
    const std::optional<RefreshHandle> run = library_->refreshes.in_flight();
    return !run || run->is_done();
  }));
  const std::size_t before = catalog_requests();

  host_.answer("POST", "/v1/sign-in", Reply::json(200, session_json("launcher-token", "ada@example.com")));
  // Typed with the keyboard, Tab to the next field, submitted with Enter.
  type_keys("ada@example.com");
  QTest::keyClick(window_.data(), Qt::Key_Tab);
  ASSERT_TRUE(wait_until([&] { return focused() == "password"; })) << focused().toStdString();
  type_keys("password1");
  EXPECT_EQ(card->fieldText("email"), "ada@example.com");
  EXPECT_EQ(card->fieldText("password"), "password1");
  save_screenshot(*window_, "root-SignInTyped");
  QTest::keyClick(window_.data(), Qt::Key_Return);

  ASSERT_TRUE(wait_until([&] { return frame()->signed_in(); }));
  EXPECT_TRUE(wait_until([&] { return header_shows("library-page"); }));
  EXPECT_FALSE(header_shows("account-card"));
  EXPECT_EQ(frame()->card(), nullptr);
  EXPECT_TRUE(wait_until([&] { return focused() == "root"; })) << focused().toStdString();
  EXPECT_TRUE(shows_text(*window_, "ada@example.com"));
  EXPECT_TRUE(header_shows("sign-out"));
  ASSERT_TRUE(wait_until([&] { return catalog_requests() == before + 1; })) << catalog_requests() - before;
  render();
  render();
  QTest::qWait(300);
  EXPECT_EQ(catalog_requests(), before + 1) << "one refresh per sign-in";
  save_screenshot(*window_, "root-" + test_name());

  // "Sign out" asks first; Cancel keeps the account.
  click("sign-out");
  ASSERT_EQ(prompts.opened.size(), 1u);
  EXPECT_EQ(prompts.opened[0].prompt.message, "Sign out of the launcher?");
  EXPECT_EQ(prompts.opened[0].prompt.detail,
            "Games you started from the launcher stay signed in until you sign out in them.");
  EXPECT_EQ(prompts.opened[0].prompt.answers, (std::vector<std::string>{"Sign out", "Cancel"}));
  prompts.answer(0, 1);
  QTest::qWait(200);
  EXPECT_TRUE(account::is_signed_in(*state_));

  click("sign-out");
  ASSERT_EQ(prompts.opened.size(), 2u);
  prompts.answer(1, 0);
  ASSERT_TRUE(wait_until([&] { return header_shows("account-card"); }));
  EXPECT_FALSE(header_shows("account-area"));
  ASSERT_NE(frame()->card(), nullptr);
  EXPECT_EQ(frame()->card()->content(), "sign-in");
  EXPECT_EQ(frame()->card()->fieldText("email"), "") << "a fresh card";
  EXPECT_TRUE(wait_until([&] { return focused() == "email"; })) << focused().toStdString();
  save_screenshot(*window_, "root-SignedOutAgain");

  // A second sign-in refreshes again.
  sign_in_saved("ada@example.com");
  ASSERT_TRUE(wait_until([&] { return frame()->signed_in(); }));
  ASSERT_TRUE(wait_until([&] { return catalog_requests() == before + 2; })) << catalog_requests() - before;
}

TEST_F(RootWindow, ACardTallerThanTheWindowScrollsToTheFocusedElement) {
  load_discovery(full_discovery);
  open();
  window_->resize(900, 600);
  ASSERT_TRUE(wait_until([&] { return focused() == "email"; }));
  QQuickItem* card_item = find_by_id(*window_, "account-card");
  ASSERT_TRUE(wait_until([&] { return card_item->height() == 600 - 52 - 2 * 24; })) << card_item->height();
  auto inside_card = [&](const QString& id) {
    QQuickItem* item = find_by_id(*window_, id);
    const QRectF box = item->mapRectToItem(card_item, QRectF(0, 0, item->width(), item->height()));
    return box.top() >= 0 && box.bottom() <= card_item->height();
  };
  for (int i = 0; i < 7 && focused() != "create"; ++i) QTest::keyClick(window_.data(), Qt::Key_Tab);
  ASSERT_EQ(focused(), "create");
  EXPECT_TRUE(wait_until([&] { return inside_card("create"); }));
  save_screenshot(*window_, "root-" + test_name());
  // Round again to the first stop: the card scrolls back up.
  for (int i = 0; i < 7 && focused() != "apple"; ++i) QTest::keyClick(window_.data(), Qt::Key_Tab);
  ASSERT_EQ(focused(), "apple");
  EXPECT_TRUE(wait_until([&] { return inside_card("apple"); }));
}

TEST_F(RootWindow, UpAndDownInsideTheCardLeaveTheSelectionAlone) {
  load_discovery(email_discovery);
  open();
  ASSERT_TRUE(wait_until([&] { return focused() == "email"; }));
  click("create");
  ASSERT_TRUE(wait_until([&] { return find_by_id(*window_, "back") != nullptr; }));
  QQuickItem* back = find_by_id(*window_, "back");
  back->forceActiveFocus();
  ASSERT_FALSE(game_rows(*library_).empty());
  const std::optional<std::string> selected = view()->selected_game;
  QTest::keyClick(window_.data(), Qt::Key_Down);
  QTest::keyClick(window_.data(), Qt::Key_Up);
  QTest::qWait(100);
  EXPECT_EQ(view()->selected_game, selected);
  EXPECT_FALSE(std::filesystem::exists(data_ / "selected-game"));
  EXPECT_EQ(window_->activeFocusItem(), back);
}

TEST_F(RootWindow, ArrowsInAFieldMoveTheCaretNotTheSelection) {
  load_discovery(email_discovery);
  open();
  ASSERT_TRUE(wait_until([&] { return focused() == "email"; }));
  const std::optional<std::string> selected = view()->selected_game;
  type_keys("abc");
  QTest::keyClick(window_.data(), Qt::Key_Left);
  type_keys("X");
  EXPECT_EQ(frame()->card()->fieldText("email"), "abXc");
  QTest::keyClick(window_.data(), Qt::Key_Right);
  QTest::keyClick(window_.data(), Qt::Key_Up);
  QTest::keyClick(window_.data(), Qt::Key_Down);
  type_keys("Y");
  EXPECT_EQ(frame()->card()->fieldText("email"), "abXcY");
  EXPECT_EQ(view()->selected_game, selected);
}

TEST_F(RootWindow, TabWalksTheCardInTabIndexOrder) {
  load_discovery(full_discovery);
  open();
  ASSERT_TRUE(wait_until([&] { return focused() == "email"; }));
  std::vector<QString> order;
  for (int i = 0; i < 7; ++i) {
    QTest::keyClick(window_.data(), Qt::Key_Tab);
    order.push_back(focused());
  }
  // Fields have no tab index (0), then the providers 1 and 2, "submit" 10,
  // "forgot" 11, "create" 12, and round again.
  EXPECT_EQ(order, (std::vector<QString>{"password", "apple", "google", "submit", "forgot", "create", "email"}));
  QTest::keyClick(window_.data(), Qt::Key_Backtab);
  EXPECT_EQ(focused(), "create");
  // The card shows the ring whenever a button holds the focus.
  QQuickItem* create = find_by_id(*window_, "create");
  EXPECT_EQ(create->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#ECE9E4"));
  const QImage shot = save_screenshot(*window_, "root-" + test_name());
  // The card keeps its whole frame: its bottom border is drawn, under the
  // last row.
  QQuickItem* frame_item = find_by_id(*window_, "account-card");
  const QPointF bottom = frame_item->mapToScene(QPointF(frame_item->width() / 2, frame_item->height() - 0.5));
  EXPECT_EQ(shot.pixelColor(QPoint(int(bottom.x()), int(bottom.y()))), QColor("#262B36"));
}

}  // namespace
}  // namespace olvane_launcher::views
