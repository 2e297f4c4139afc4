/*
 * Builds the shared account state, copies out what the UI draws, and writes the account file in
 * the order the saves were asked. A change goes through the view from lock(): save() notes the
 * record with a ticket, and unlock() lets the fields go before write_in_order takes the file's
 * lock and calls save_account. Tickets are drawn under the fields' lock, so their order is the
 * order of the changes, whichever thread reaches the file first.
 */
#include "launcher/account/account.h"

#include "core/log/log.h"

namespace olvane_launcher::account {

namespace {

using launcher_core::accounts::AccountsClient;
using launcher_core::accounts::Discovery;
using launcher_core::accounts::Session;
using launcher_core::accounts::SignInProvider;

AccountFiles with_system_defaults(AccountFiles files) {
  AccountFiles system = system_account_files();
  if (!files.write) files.write = std::move(system.write);
  if (!files.remove) files.remove = std::move(system.remove);
  if (!files.read) files.read = std::move(system.read);
  return files;
}

}  // namespace

// Empty callbacks are replaced by ones that do nothing, since calling an empty std::function
// throws; the flows can then call `notify` and `open_url` without a test.
AccountState::AccountState(boost::asio::any_io_executor runtime_handle, AccountsClient accounts_client,
                           std::filesystem::path folder, std::function<void()> notify_ui,
                           std::function<void(std::string)> request_open_url, std::string issuer_text,
                           AccountOptions options)
    : runtime(std::move(runtime_handle)),
      accounts(std::move(accounts_client)),
      data_folder(std::move(folder)),
      notify(notify_ui ? std::move(notify_ui) : std::function<void()>([] {})),
      open_url(request_open_url ? std::move(request_open_url) : std::function<void(std::string)>([](std::string) {})),
      issuer(std::move(issuer_text)),
      protection(options.protection ? std::move(options.protection) : user_token_protection()),
      files(with_system_defaults(std::move(options.files))),
      clock(options.clock ? std::move(options.clock)
                          : std::function<MonotonicClock::time_point()>([] { return MonotonicClock::now(); })),
      second(options.second) {}

AccountSnapshot account_snapshot(AccountState& state) {
  AccountSnapshot snapshot;
  auto locked = state.lock();
  const AccountFields& fields = *locked;
  const DiscoveryState& discovery = fields.discovery;
  // A stored sign-in comes before the discovery state: a signed-in user keeps the label even when
  // the accounts host cannot be reached.
  if (fields.stored) {
    snapshot.account = {AccountStatus::Kind::SignedIn, fields.stored->label};
  } else {
    switch (discovery.status) {
      case DiscoveryState::Status::NotLoaded:
        snapshot.account = {AccountStatus::Kind::Connecting, {}};
        break;
      case DiscoveryState::Status::Failed:
        snapshot.account = {AccountStatus::Kind::Unreachable, {}};
        break;
      case DiscoveryState::Status::Loaded:
        // A document that loaded with its launcher flag false is shown as Unreachable, just like a
        // failed load.
        snapshot.account = {discovery.usable() ? AccountStatus::Kind::Ready : AccountStatus::Kind::Unreachable, {}};
        break;
    }
  }
  if (discovery.usable()) {
    const Discovery& document = *discovery.document;
    snapshot.email_sign_in = document.email_accounts;
    const bool loopback = launcher_core::accounts::list_map_contains(document.provider_return, "launcher", "loopback");
    for (SignInProvider provider : {SignInProvider::Apple, SignInProvider::Google}) {
      // A provider is offered only if the document allows the launcher both the loopback return
      // and that provider. Without loopback the list stays empty, whatever `providers` holds.
      if (loopback &&
          launcher_core::accounts::list_map_contains(document.providers, launcher_core::accounts::provider_wire_name(provider), "launcher")) {
        snapshot.providers.push_back(provider);
      }
    }
  }
  if (fields.browser_flow) snapshot.flow_in_progress = fields.browser_flow->provider;
  snapshot.flow_error = fields.flow_error;
  snapshot.notice = fields.notice;
  return snapshot;
}

bool is_signed_in(AccountState& state) {
  auto locked = state.lock();
  return locked->stored.has_value();
}

bool wait_for_saved_sign_in(AccountState& state, std::chrono::steady_clock::time_point deadline) {
  return state.wait_until(deadline, [](const AccountFields& fields) {
    return fields.saved_sign_in_read || fields.stored.has_value();
  });
}

bool is_current_session(AccountState& state, std::string_view token) {
  auto locked = state.lock();
  return locked->stored && locked->stored->token == token;
}

// Only the first provider is looked at. Without either email, "google" followed by "apple" gives
// "your Google account"; an empty list or an unknown first name gives the general label.
std::string account_label(const Session& session) {
  if (session.email) return *session.email;
  if (session.providerEmail) return *session.providerEmail;
  if (!session.providers.empty()) {
    if (session.providers.front() == "apple") return "your Apple account";
    if (session.providers.front() == "google") return "your Google account";
  }
  return "your Olvane account";
}

launcher_core::Expected<void, std::string> save_account(const AccountState& state,
                                                        const std::optional<Stored>& stored) {
  const std::filesystem::path path = account_file_path(state.data_folder);
  if (stored) {
    auto text = account_file_text(*stored, *state.protection);
    // When the token cannot be protected, this returns before the write, so the file keeps its
    // earlier content.
    if (!text) return launcher_core::unexpected(std::move(text.error()));
    return state.files.write(path, *text);
  }
  auto removed = state.files.remove(path);
  if (!removed) {
    // A file that stays would sign the user back in at the next start after
    // a sign-out that looked done; an empty file reads as signed out.
    (void)state.files.write(path, std::string_view());
  }
  return removed;
}

std::optional<LoadedAccount> load_account(const AccountState& state) {
  auto text = state.files.read(account_file_path(state.data_folder));
  if (!text) return std::nullopt;
  return read_account_file(*text, *state.protection);
}

// ---- the lock and the file's writes ----

LockedAccount AccountState::lock() { return LockedAccount(*this); }

bool AccountState::wait_until(std::chrono::steady_clock::time_point deadline,
                              const std::function<bool(const AccountFields&)>& ready) {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait and again after each wake, so a change made
  // earlier is not missed. At the deadline the result is whatever `ready` says then.
  return waiters_.wait_until(lock, deadline, [&] { return ready(fields_); });
}

launcher_core::Expected<void, std::string> AccountState::write_in_order(std::uint64_t ticket,
                                                                         const std::optional<Stored>& stored) {
  // Held through the write as well as the test; otherwise an older save could pass the test and
  // then write over a newer one.
  std::lock_guard lock(file_mutex_);
  // If tickets 4 and 5 are asked and 5 is written first, 4 finds 5 here and returns success
  // without touching the file.
  if (saves_written_ > ticket) return {};
  // The ticket is noted before the write, so older saves are skipped even when this write fails.
  saves_written_ = ticket;
  return save_account(*this, stored);
}

void LockedAccount::save(std::optional<Stored> stored) { save_ = Save{save_ticket(), std::move(stored)}; }

// The caller must hold the fields' lock, which guards the counter. The first ticket is 1, above
// the 0 that `saves_written_` starts with.
std::uint64_t LockedAccount::save_ticket() { return ++state_.saves_asked_; }

void LockedAccount::unlock() {
  // The destructor calls this too; after an explicit unlock the second call ends here and writes
  // nothing twice.
  if (!lock_.owns_lock()) return;
  lock_.unlock();
  if (!save_) return;
  const Save save = std::move(*save_);
  save_.reset();
  // A failure is only logged: the fields keep their change in memory. A holder that must act on
  // the outcome takes a ticket and calls write_in_order itself.
  auto written = state_.write_in_order(save.ticket, save.stored);
  if (written) return;
  if (save.stored) {
    launcher_core::log::target("olvane_launcher::account")->error("saving the account: {}", written.error());
  } else {
    launcher_core::log::target("olvane_launcher::account")->error("removing the account: {}", written.error());
  }
}

}  // namespace olvane_launcher::account
