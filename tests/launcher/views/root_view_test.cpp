// The main window's root view on the offscreen platform over the real
// account session (against the scripted accounts host), a real library on a
// release host that does not answer (or a scripted one), and a real launcher
// updater: the header in each state, the card while signed out, the swap to
// the library page at a sign-in with one refresh, and the card again after
// "Sign out".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include "core/accounts/client.h"
#include "core/installer/installer.h"
#include "core/runtime/runtime.h"
#include "core/store/store.h"
#include "launcher/account/account.h"
#include "launcher/account/discovery.h"
#include "launcher/account/sign_out.h"
#include "launcher/account/token_protection.h"
#include "launcher/account_ui/session_panel_account.h"
#include "launcher/library/account_link.h"
#include "launcher/library/library.h"
#include "launcher/self_update/self_update.h"
#include "launcher/shipped/shipped.h"
#include "launcher/ui/main_window.h"
#include "launcher/ui/shared.h"
#include "launcher/views/library_view.h"
#include "launcher/views/root_frame.h"
#include "tests/launcher/ui/support/ui_test_support.h"
#include "tests/launcher/views/view_test_support.h"
#include "tests/support/support.h"
#include "tools/fake_accounts/fake_host.h"

namespace olvane_launcher::views {
namespace {

using namespace testing;
using olvane_fake::FakeHost;
using olvane_fake::Reply;

const char* email_discovery = R"({"issuer":"x","launcher":true,"email_accounts":true})";

// A JSON string's content: quotes, backslashes and control characters escaped.
std::string json_escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string session_json(const std::string& token, const std::string& email) {
  return R"({"subject":"subject-1","game":"launcher","isAnonymous":false,"email":")" + json_escaped(email) +
         R"(","sessionToken":")" + token + R"("})";
}

class RootWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    ::setenv("no_proxy", "*", 1);
    data_ = std::filesystem::temp_directory_path() /
            ("olvane-root-view-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);

    auto client = launcher_core::accounts::AccountsClient::create(host_.base_url(), "OlvaneLauncher/test");
    ASSERT_TRUE(client) << client.error();
    account::AccountOptions options;
    options.protection = account::fixed_key_token_protection(std::string(32, 'k'));
    const std::string issuer = launcher_core::accounts::accounts_origin(*client);
    // Every change of the shared objects redraws, on the UI thread.
    auto redraw = [post = ui_post(), this] {
      post([this] {
        if (LibraryView* v = view()) v->notify();
      });
    };
    state_ = std::make_shared<account::AccountState>(runtime_->executor(), std::move(*client), data_, redraw,
                                                     [](std::string) {}, issuer, std::move(options));

    SelfUpdateParts update_parts;
    update_parts.executor = runtime_->executor();
    self_update_ = std::make_shared<SelfUpdate>(std::move(update_parts));
  }

  // The library over a release host at `release_root` (by default a port
  // nothing listens on).
  void build_library() {
    if (release_root_.empty()) release_root_ = "http://127.0.0.1:" + std::to_string(test_support::free_port()) + "/";
    auto store = launcher_core::Store::create(release_root_, {}, "olvane-test", runtime_->blocking_pool());
    ASSERT_TRUE(store) << store.error();
    LibraryParts parts;
    parts.cache_dir = data_ / "Cache";
    parts.store = *store;
    parts.installer = std::make_shared<launcher_core::Installer>(data_ / "Games", *store);
    parts.changed = changed_.sender;
    parts.ui_requests = requests_.sender;
    parts.account = account_services(state_);
    parts.executor = runtime_->executor();
    parts.blocking_pool = &runtime_->blocking_pool();
    // The five shipped games.
    auto compiled = compile_shipped_catalog(shipped_catalog_issued_at());
    ASSERT_TRUE(compiled) << compiled.error();
    parts.shipped_catalog = compiled->catalog;
    library_ = std::make_shared<Library>(std::move(parts));
  }

  void TearDown() override {
    if (window_) {
      window_->close();
      wait_until([&] { return window_.isNull(); });
    }
    library_.reset();
    self_update_.reset();
    state_.reset();
    runtime_->shutdown();
    std::filesystem::remove_all(data_);
  }

  void load_discovery(const char* document) {
    host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, document));
    launcher_core::block_on(runtime_->executor(), account::ensure_discovery(state_));
  }

  void open() {
    if (!library_) build_library();
    Shared shared;
    shared.runtime = runtime_;
    shared.data_folder = data_;
    shared.library = library_;
    shared.account = state_;
    shared.self_update = self_update_;
    window_ = open_main_window(shared);
    ASSERT_TRUE(window_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    ASSERT_TRUE(wait_until([&] { return view() != nullptr && view()->renders() >= 1; }));
  }

  LibraryView* view() { return window_ ? window_->findChild<LibraryView*>() : nullptr; }
  views::RootFrame* frame() { return view()->root_frame(); }

  // Redraws as a change notice does, and waits for the render.
  void render() {
    LibraryView* v = view();
    if (v == nullptr) return;
    const int before = v->renders();
    v->notify();
    wait_until([&] { return v->renders() > before; });
  }

  QString focused() {
    QQuickItem* item = window_->activeFocusItem();
    return item ? item->objectName() : QString();
  }

  void click(const QString& id) {
    QQuickItem* item = find_by_id(*window_, id);
    ASSERT_NE(item, nullptr) << id.toStdString();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_.data(), Qt::LeftButton, {}, centre.toPoint());
  }

  // Types the text with one key press per character.
  void type_keys(const char* text) {
    for (const char* c = text; *c != 0; ++c) QTest::keyClick(window_.data(), *c);
  }

  // What the header shows right of the spacer.
  bool header_shows(const char* id) { return find_by_id(*window_, id) != nullptr; }

  std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  void stage(const std::string& version) {
    launcher_core::InstallState staged;
    staged.release.version = version;
    std::lock_guard lock(self_update_->staged_mutex);
    self_update_->staged = staged;
  }

  void sign_in_saved(const std::string& label) {
    // A sign-in as the session stores it after a password sign-in.
    host_.answer("POST", "/v1/sign-in", Reply::json(200, session_json("launcher-token", label)));
    auto account = account_ui::session_panel_account(state_);
    auto result = launcher_core::block_on(runtime_->executor(), account->sign_in_with_password(label, "password1"));
    ASSERT_TRUE(result) << result.error();
  }

  std::shared_ptr<launcher_core::Runtime> runtime_ = std::make_shared<launcher_core::Runtime>(2, 2);
  std::string release_root_;
  FakeHost host_;
  std::filesystem::path data_;
  UiChannel<Unit> changed_ = changed_channel();
  UiChannel<UiRequest> requests_ = ui_request_channel();
  account::SharedAccountState state_;
  SharedLibrary library_;
  SharedSelfUpdate self_update_;
  QPointer<QQuickWindow> window_;
};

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
  build_library();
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

  view()->error = "No launcher update is ready";
  render();
  EXPECT_TRUE(shows_text(*window_, "No launcher update is ready"));
  EXPECT_FALSE(shows_text(*window_, "Can't reach the download server. Installed games still play."));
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
  // Coming to the window may have refreshed once; let that end first.
  QTest::qWait(300);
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

TEST_F(RootWindow, TabWalksTheCardInTabIndexOrder) {
  load_discovery(R"({"issuer":"x","launcher":true,"email_accounts":true,)"
                 R"("providers":{"apple":["launcher"],"google":["launcher"]},)"
                 R"("provider_return":{"launcher":["loopback"]}})");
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
  save_screenshot(*window_, "root-" + test_name());
}

}  // namespace
}  // namespace olvane_launcher::views
