// The sign-in card's view on the offscreen platform over the real account
// session and the scripted accounts host: what each state shows, where focus
// goes, and that a re-render keeps the items (and the focus) in place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QQuickView>
#include <QTest>

#include "core/accounts/client.h"
#include "core/runtime/runtime.h"
#include "launcher/account/account.h"
#include "launcher/account/discovery.h"
#include "launcher/account/token_protection.h"
#include "launcher/account_ui/session_panel_account.h"
#include "launcher/views/account_panel_view.h"
#include "tests/launcher/views/view_test_support.h"
#include "tools/fake_accounts/fake_host.h"

namespace olvane_launcher::views {
namespace {

using namespace testing;
using olvane_fake::FakeHost;
using olvane_fake::Reply;

const char* usable_discovery =
    R"({"issuer":"x","launcher":true,"email_accounts":true,)"
    R"("providers":{"apple":["launcher"],"google":["launcher"]},"provider_return":{"launcher":["loopback"]}})";

class PanelView : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    ::setenv("no_proxy", "*", 1);
    data_ = std::filesystem::temp_directory_path() /
            ("olvane-panel-view-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    auto client = launcher_core::accounts::AccountsClient::create(host_.base_url(), "OlvaneLauncher/test");
    ASSERT_TRUE(client) << client.error();
    account::AccountOptions options;
    options.protection = account::fixed_key_token_protection(std::string(32, 'k'));
    const std::string issuer = launcher_core::accounts::accounts_origin(*client);
    state_ = std::make_shared<account::AccountState>(
        runtime_.executor(), std::move(*client), data_, [] {}, [](std::string) {}, issuer, std::move(options));
  }

  void TearDown() override {
    window_.reset();
    view_.reset();
    state_.reset();
    runtime_.shutdown();
    std::filesystem::remove_all(data_);
  }

  void load_discovery(const char* document) {
    host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, document));
    launcher_core::block_on(runtime_.executor(), account::ensure_discovery(state_));
  }

  void open() {
    view_ = std::make_unique<AccountPanelView>(runtime_.executor(), account_ui::session_panel_account(state_));
    window_ = std::make_unique<QQuickView>();
    window_->setInitialProperties({{"panelView", QVariant::fromValue(static_cast<QObject*>(view_.get()))}});
    window_->setResizeMode(QQuickView::SizeRootObjectToView);
    window_->setColor(QColor("#0E1014"));
    window_->setSource(QUrl(QStringLiteral("qrc:/olvane/views/qml/AccountPanel.qml")));
    ASSERT_EQ(window_->status(), QQuickView::Ready) << window_->errors().value(0).toString().toStdString();
    window_->resize(1180, 688);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  QString focused() {
    QQuickItem* item = window_->activeFocusItem();
    return item ? item->objectName() : QString();
  }

  std::string screenshot_name() {
    return std::string("panel-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  launcher_core::Runtime runtime_{2, 1};
  FakeHost host_;
  std::filesystem::path data_;
  account::SharedAccountState state_;
  std::unique_ptr<AccountPanelView> view_;
  std::unique_ptr<QQuickView> window_;
};

TEST_F(PanelView, ConnectingShowsTheHeadingAndCaptionOnly) {
  open();
  EXPECT_TRUE(shows_text(*window_, "Sign in to Olvane"));
  EXPECT_TRUE(shows_text(*window_, QString::fromUtf8("Connecting to Olvane accounts\u2026")));
  EXPECT_EQ(find_by_id(*window_, "submit"), nullptr);
  EXPECT_EQ(find_by_id(*window_, "retry"), nullptr);
  EXPECT_EQ(focused(), "account-panel");
  QQuickItem* card = find_by_id(*window_, "account-card");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->width(), 420);
  save_screenshot(*window_, screenshot_name());
}

TEST_F(PanelView, SignInFormFocusesTheEmailField) {
  load_discovery(usable_discovery);
  open();
  ASSERT_TRUE(wait_until([&] { return focused() == "email"; })) << focused().toStdString();
  for (const char* id : {"apple", "google", "submit", "forgot", "create"}) {
    EXPECT_NE(find_by_id(*window_, id), nullptr) << id;
  }
  EXPECT_TRUE(shows_text(*window_, "Continue with Apple"));
  EXPECT_TRUE(shows_text(*window_, "or"));
  EXPECT_TRUE(shows_text(*window_, "Forgot your password?"));
  save_screenshot(*window_, screenshot_name());
}

}  // namespace
}  // namespace olvane_launcher::views
