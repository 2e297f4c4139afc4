#pragma once
// The fixture of the window tests over the real main window: the real
// account session against the scripted accounts host, a real library with
// the five shipped games on a release host that does not answer (or on one a
// test gives), and a real launcher updater, behind a Shared as launch_ui
// makes it; the main window opened over it; and the look-ups, clicks and key
// presses the tests use.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <QPointer>
#include <QQuickWindow>
#include <QTest>

#include "core/accounts/client.h"
#include "core/installer/installer.h"
#include "core/runtime/runtime.h"
#include "core/store/store.h"
#include "launcher/account/account.h"
#include "launcher/account/discovery.h"
#include "launcher/account/token_protection.h"
#include "launcher/account_ui/session_panel_account.h"
#include "launcher/library/account_link.h"
#include "launcher/library/library.h"
#include "launcher/self_update/self_update.h"
#include "launcher/shipped/shipped.h"
#include "launcher/ui/main_window.h"
#include "launcher/ui_kit/shared.h"
#include "launcher/views/library_view.h"
#include "launcher/views/root_frame.h"
#include "tests/launcher/views/view_test_support.h"
#include "tests/support/support.h"
#include "tools/fake_accounts/fake_host.h"

namespace olvane_launcher::views::testing {

using olvane_fake::FakeHost;
using olvane_fake::Reply;

inline constexpr const char* email_discovery = R"({"issuer":"x","launcher":true,"email_accounts":true})";
inline constexpr const char* full_discovery =
    R"({"issuer":"x","launcher":true,"email_accounts":true,)"
    R"("providers":{"apple":["launcher"],"google":["launcher"]},"provider_return":{"launcher":["loopback"]}})";

// A JSON string's content: quotes, backslashes and control characters escaped.
inline std::string json_escaped(const std::string& text) {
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

inline std::string session_json(const std::string& token, const std::string& email) {
  return R"({"subject":"subject-1","game":"launcher","isAnonymous":false,"email":")" + json_escaped(email) +
         R"(","sessionToken":")" + token + R"("})";
}

class MainWindowTest : public ::testing::Test {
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
    // As after a start's read of the saved sign-in, which found none.
    auto locked = state_->lock();
    locked->saved_sign_in_read = true;
  }

  // The library over a release host at `release_root` (by default a port
  // nothing listens on).
  void build_library() {
    if (release_root_.empty()) release_root_ = "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/";
    auto store = launcher_core::Store::create(release_root_, {}, "olvane-test", runtime_->blocking_pool());
    ASSERT_TRUE(store) << store.error();
    LibraryParts parts;
    parts.cache_dir = data_ / "Cache";
    parts.store = *store;
    parts.installer = std::make_shared<launcher_core::Installer>(data_ / "Games", *store, runtime_->blocking_pool());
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

    SelfUpdateParts update_parts;
    update_parts.installer = std::make_shared<launcher_core::Installer>(data_ / "Updates", *store, runtime_->blocking_pool());
    update_parts.store = *store;
    update_parts.executor = runtime_->executor();
    self_update_ = std::make_shared<SelfUpdate>(std::move(update_parts));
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
  RootFrame* frame() { return view()->root_frame(); }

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
    if (!library_) build_library();
    launcher_core::InstallState staged;
    staged.release.version = version;
    self_update_->set_staged(staged);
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


}  // namespace olvane_launcher::views::testing
