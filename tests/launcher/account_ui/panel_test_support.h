#pragma once
// Test doubles of the sign-in card's surroundings: the UI thread (a queue the
// test drains on its own thread) and a scripted account session whose jobs
// run on a real run time and can be held at a gate.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/channel.h"
#include "core/runtime/runtime.h"
#include "launcher/account_ui/account_panel.h"
#include "launcher/account_ui/panel_account.h"

namespace olvane_launcher::account_ui::testing {

// The UI thread's task queue. Work posted from run-time threads waits here
// until the test runs it, on the test's own thread.
class UiQueue {
 public:
  UiPost poster() {
    return [this](std::function<void()> work) {
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
      }
      ready_.notify_all();
    };
  }

  // Waits for the next posted work and runs it. The long limit only keeps a
  // broken test from hanging the run.
  bool run_one() {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_for(lock, std::chrono::seconds(60), [this] { return !queue_.empty(); })) return false;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    return true;
  }

  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// A scripted account session. Every job records its call ("name|arg|arg"),
// optionally waits at the gate, then answers the scripted result (or throws).
class FakeAccount : public PanelAccount {
 public:
  // With a gate that release() opens.
  explicit FakeAccount(const boost::asio::any_io_executor& executor)
      : gate_(std::make_unique<launcher_core::Channel<int>>(executor)) {}
  // Without one: a job told to hold waits until the run time drops it.
  FakeAccount() = default;

  // ---- script ----
  CardSnapshot snapshot_value = ready_snapshot();
  RequestResult result = RequestResult(std::optional<CodeSent>{});
  bool hold_at_gate = false;
  bool throw_in_job = false;
  // Called inside start_browser_sign_in's job, under the fake's lock.
  bool start_flow_on_browser_sign_in = false;

  static CardSnapshot ready_snapshot() {
    CardSnapshot snapshot;
    snapshot.account = AccountStatus::Ready;
    snapshot.email_sign_in = true;
    return snapshot;
  }

  // Lets one held job go on.
  void release() { gate_->send(1); }

  // ---- what happened ----
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int give_ups = 0;
  int reopens = 0;
  int cancels = 0;
  int snapshots = 0;

  // ---- PanelAccount ----
  CardSnapshot snapshot() override {
    std::lock_guard lock(mutex_);
    ++snapshots;
    return snapshot_value;
  }
  void give_up_pending_code() override { ++give_ups; }
  void reopen_browser_page() override { ++reopens; }
  void cancel_browser_sign_in() override { ++cancels; }

  launcher_core::Task<RequestResult> sign_in_with_password(std::string email, std::string password) override {
    return job("sign_in|" + email + "|" + password);
  }
  launcher_core::Task<RequestResult> start_sign_up(std::string email, std::string password) override {
    return job("sign_up|" + email + "|" + password);
  }
  launcher_core::Task<RequestResult> verify_sign_up(std::string code) override { return job("verify|" + code); }
  launcher_core::Task<RequestResult> start_password_reset(std::string email) override {
    return job("reset|" + email);
  }
  launcher_core::Task<RequestResult> confirm_password_reset(std::string email, std::string code,
                                                            std::string password) override {
    return job("confirm|" + email + "|" + code + "|" + password);
  }
  launcher_core::Task<RequestResult> resend_code() override { return job("resend"); }
  launcher_core::Task<RequestResult> start_browser_sign_in(SignInProvider provider) override {
    return job(std::string("browser|") + std::string(provider_id(provider)));
  }
  launcher_core::Task<void> ensure_discovery() override {
    record("discovery");
    co_return;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  launcher_core::Task<RequestResult> job(std::string call) {
    const bool browser = call.rfind("browser|", 0) == 0;
    record(std::move(call));
    if (hold_at_gate && gate_) co_await gate_->receive();
    if (hold_at_gate && !gate_) co_await launcher_core::sleep_for(std::chrono::hours(24));
    if (throw_in_job) throw std::runtime_error("unexpected fault");
    if (browser && start_flow_on_browser_sign_in) {
      std::lock_guard lock(mutex_);
      snapshot_value.flow_in_progress = SignInProvider::Google;
    }
    co_return result;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::unique_ptr<launcher_core::Channel<int>> gate_;
};

// Replaces what a field holds, as typing into an emptied field does.
inline void type_into(TextField& field, std::string_view text) {
  field.clear();
  field.replace_text_in_range(std::nullopt, text);
}

// A panel over a scripted account session, with the UI queue it posts to,
// the focus targets it asked for and the redraws it asked for.
class PanelFixture : public ::testing::Test {
 protected:
  launcher_core::Runtime runtime{2, 1};
  UiQueue ui;
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>(runtime.executor());
  std::shared_ptr<AccountPanel> panel = AccountPanel::create(runtime.executor(), account, ui.poster());
  std::vector<FocusTarget> focused;
  int redraws = 0;

  void SetUp() override {
    panel->set_focus_handler([this](FocusTarget target) { focused.push_back(target); });
    panel->set_redraw_handler([this] { ++redraws; });
  }
};

}  // namespace olvane_launcher::account_ui::testing
