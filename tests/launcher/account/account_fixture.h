/*
 * Gives the account tests a shared base: SetUp sends logging into a string, empties a folder for
 * the test, scripts the discovery answer and builds a state, and TearDown ends that state and the
 * run time before searching the log for registered secrets. A subclass may replace state_ through
 * make_state with other options; the new state keeps the same folder, host, counters and list of
 * opened pages. The state's callbacks capture the fixture by pointer, so background work has to
 * end before the fixture does. Tests block on a task with run, or poll with eventually for work
 * left on the executor.
 */
#pragma once
// A signed-out account state on a real run time, pointed at a scripted
// accounts host on 127.0.0.1, with a private data folder, a fixed token key,
// counted redraw requests, recorded page openings, file operations that a
// test can make fail, and every log line captured so that a test can check
// that no secret was written.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "launcher/account/account.h"
#include "tools/fake_accounts/fake_host.h"

namespace olvane_launcher::account::testing {

using olvane_fake::Reply;

// Joins the text without escaping, so arguments must already be valid inside JSON, and extra is
// one or more whole members without a leading comma. An empty token leaves the member out: ("s",
// "launcher", "") gives {"subject":"s","game":"launcher","isAnonymous":false}.
inline std::string session_json(const std::string& subject, const std::string& game, const std::string& token,
                                const std::string& extra = "") {
  std::string body = R"({"subject":")" + subject + R"(","game":")" + game + R"(","isAnonymous":false)";
  if (!token.empty()) body += R"(,"sessionToken":")" + token + "\"";
  if (!extra.empty()) body += "," + extra;
  return body + "}";
}

inline const char* usable_discovery =
    R"({"issuer":"x","launcher":true,"email_accounts":true,)"
    R"("providers":{"apple":["launcher"],"google":["launcher"]},"provider_return":{"launcher":["loopback"]}})";

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    log_sink_->set_pattern("%l %n %v");
    // Set before the state is built, and at trace for each logger, so that lines from its
    // construction are captured too.
    launcher_core::log::configure({log_sink_}, [](std::string_view) { return spdlog::level::trace; });
    data_ = std::filesystem::temp_directory_path() /
            ("olvane-account-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, usable_discovery));
    state_ = make_state();
  }

  void TearDown() override {
    // This drops the fixture's own reference, but running tasks may hold another. The run time is
    // therefore shut down before the log is read and the folder removed.
    state_.reset();
    runtime_.shutdown();
    const std::string log = log_lines();
    for (const std::string& secret : secrets_) {
      EXPECT_EQ(log.find(secret), std::string::npos) << "a secret in the log: " << secret << "\n" << log;
    }
    // Detaches the sink, which writes to log_text_, a member about to be destroyed.
    launcher_core::log::configure({}, [](std::string_view) { return spdlog::level::info; });
    std::filesystem::remove_all(data_);
  }

  SharedAccountState make_state(AccountOptions options = {}) {
    auto client = launcher_core::accounts::AccountsClient::create(host_.base_url(), "OlvaneLauncher/test");
    EXPECT_TRUE(client);
    if (!options.protection) options.protection = protection_;
    // A write operation marks the whole set as given: options that bring their own keep their
    // other file operations as they are.
    if (!options.files.write) options.files = test_files();
    // Taken while the client still holds its value, because the next statement moves it into the
    // state.
    const std::string issuer = launcher_core::accounts::accounts_origin(*client);
    return std::make_shared<AccountState>(
        runtime_.executor(), std::move(*client), data_, [this] { ++notified_; },
        [this](std::string url) {
          std::lock_guard lock(opened_mutex_);
          opened_.push_back(std::move(url));
        },
        issuer, std::move(options));
  }

  // The system's file operations, unless a test makes one fail.
  AccountFiles test_files() {
    AccountFiles system = system_account_files();
    AccountFiles files = system;
    // The flag is read at each call, so a test can make writes fail after the state has been
    // built.
    files.write = [this, system](const std::filesystem::path& path, std::string_view bytes) {
      if (fail_writes_) return launcher_core::Expected<void, std::string>(launcher_core::unexpected(std::string("disk full")));
      return system.write(path, bytes);
    };
    files.remove = [this, system](const std::filesystem::path& path) {
      if (fail_removes_) return launcher_core::Expected<void, std::string>(launcher_core::unexpected(std::string("device busy")));
      return system.remove(path);
    };
    return files;
  }

  template <class T>
  T run(launcher_core::Task<T> task) {
    return launcher_core::block_on(runtime_.executor(), std::move(task));
  }

  // A signed-in record of this host, saved to account.json and published.
  Stored sign_in_locally(Stored record) {
    // Held until the return, so no other holder of the lock sees the new record before the save
    // has been tried.
    auto locked = state_->lock();
    locked->stored = record;
    EXPECT_TRUE(save_account(*state_, record));
    return record;
  }

  Stored record(const std::string& token = "launcher-token-1") {
    Stored stored;
    stored.issuer = state_->issuer;
    stored.subject = "subject-1";
    stored.label = "ada@example.com";
    stored.token = token;
    // Registers the token for the log search in TearDown. The record itself is not yet signed in;
    // sign_in_locally does that.
    secrets_.push_back(token);
    return stored;
  }

  std::optional<Stored> stored() {
    auto locked = state_->lock();
    return locked->stored;
  }

  std::filesystem::path account_json() const { return data_ / "account.json"; }
  bool file_exists() const { return std::filesystem::exists(account_json()); }
  std::string file_text() const {
    std::ifstream in(account_json(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_file(const std::string& text) const { std::ofstream(account_json(), std::ios::binary) << text; }

  std::vector<olvane_fake::RecordedRequest> requests_to(const std::string& method, const std::string& path) const {
    std::vector<olvane_fake::RecordedRequest> found;
    for (auto& request : host_.requests()) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

  std::string log_lines() {
    log_sink_->flush();
    return log_text_.str();
  }

  // Waits (bounded) until the predicate holds.
  template <class Predicate>
  bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (predicate()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so that a condition which came true during the final sleep still counts.
    return predicate();
  }

  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
  launcher_core::Runtime runtime_{2, 1};
  olvane_fake::FakeHost host_;
  std::filesystem::path data_;
  std::shared_ptr<TokenProtection> protection_ = fixed_key_token_protection(std::string(32, 'k'));
  std::atomic<bool> fail_writes_{false};
  std::atomic<bool> fail_removes_{false};
  std::atomic<int> notified_{0};
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> secrets_;
  // Declared last and so destroyed first, before the members its callbacks reach.
  SharedAccountState state_;
};

}  // namespace olvane_launcher::account::testing
