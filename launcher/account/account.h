#pragma once
// AccountState: the one shared account object of a run. It holds the saved
// sign-in, the sign-in flows in progress, what is known of the accounts
// host's discovery document and the bookkeeping of access refreshes, all
// behind one mutex, plus the fixed parts every flow needs.
//
// The lock rules: the fields are reached only through `AccountState::lock`,
// whose view holds the one lock for as long as it lives. It is held only
// while the fields are read or changed in memory; never across a network
// request, a timer, a file write or any other wait (the UI thread takes it at
// every render). account.json is written after the view lets the lock go,
// under a lock of the file's own, in the order the saves were asked: a later
// record is never overwritten by an earlier one. `notify` is called with the
// lock released. A result obtained for one
// sign-in is applied only while `stored` still holds that sign-in's
// token, compared under the lock that applies the result. The game library
// may hold its own lock while it takes this one, never the reverse.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/accounts/client.h"
#include "core/accounts/records.h"
#include "core/runtime/cancel_token.h"
#include "launcher/account/account_file.h"
#include "launcher/account/stored.h"
#include "launcher/account/token_protection.h"

namespace olvane_launcher::account {

// The browser sign-in being polled.
struct BrowserFlow {
  std::string flow;  // the flow id
  std::string url;   // the page opened in the browser, as received
  launcher_core::CancelToken cancel;
  launcher_core::accounts::SignInProvider provider = launcher_core::accounts::SignInProvider::Apple;
};

struct DiscoveryState {
  enum class Status : std::uint8_t { NotLoaded, Failed, Loaded };
  Status status = Status::NotLoaded;
  std::optional<launcher_core::accounts::Discovery> document;  // present exactly when Loaded

  // Loaded with the launcher flag true.
  bool usable() const { return status == Status::Loaded && document && document->launcher; }
};

struct AccountStatus {
  enum class Kind : std::uint8_t { SignedIn, Connecting, Unreachable, Ready };
  Kind kind = Kind::Connecting;
  std::string label;  // SignedIn only
  bool operator==(const AccountStatus&) const = default;
};

// A plain copy of what the sign-in card and the header show.
struct AccountSnapshot {
  std::vector<launcher_core::accounts::SignInProvider> providers;  // Apple before Google
  std::optional<std::string> flow_error;
  std::optional<std::string> notice;
  AccountStatus account;
  bool email_sign_in = false;
  std::optional<launcher_core::accounts::SignInProvider> flow_in_progress;
};

using MonotonicClock = std::chrono::steady_clock;

// The fields behind the state's one mutex, with their values at start.
struct AccountFields {
  std::optional<Stored> stored;                   // absent exactly while signed out
  std::optional<std::string> pending_code_token;  // guest session of an account creation
  std::optional<BrowserFlow> browser_flow;
  std::optional<std::string> flow_error;  // text of the last browser sign-in that ended without one
  std::optional<std::string> notice;      // shown after a forced sign-out
  DiscoveryState discovery;
  std::map<std::string, MonotonicClock::time_point> last_refresh;  // refresh key -> last start
  std::set<std::string> in_flight;                                 // refresh keys being refreshed
  std::uint64_t flow_generation = 0;
  std::uint64_t code_generation = 0;
  // The start has read the saved sign-in (restore_session's publish).
  bool saved_sign_in_read = false;
};

// What a run may replace: the token protection, the file operations, the
// monotonic clock of the access throttle, and the length of a second in the
// flows' waits (poll intervals and deadlines, the access pause). Tests
// shorten and fake them; a run keeps the defaults.
struct AccountOptions {
  std::shared_ptr<TokenProtection> protection;  // default: user_token_protection()
  AccountFiles files;                           // each empty one: system_account_files()'s
  std::function<MonotonicClock::time_point()> clock;  // default: steady_clock::now
  std::chrono::milliseconds second{1000};
};

class LockedAccount;

class AccountState {
 public:
  AccountState(boost::asio::any_io_executor runtime, launcher_core::accounts::AccountsClient accounts,
               std::filesystem::path data_folder, std::function<void()> notify,
               std::function<void(std::string)> open_url, std::string issuer, AccountOptions options = {});

  // Fixed at construction.
  const boost::asio::any_io_executor runtime;
  const launcher_core::accounts::AccountsClient accounts;
  const std::filesystem::path data_folder;
  const std::function<void()> notify;
  const std::function<void(std::string)> open_url;
  const std::string issuer;
  const std::shared_ptr<TokenProtection> protection;
  const AccountFiles files;
  const std::function<MonotonicClock::time_point()> clock;
  const std::chrono::milliseconds second;

  // The only way to the fields: they stay locked while the view lives.
  LockedAccount lock();

  // Waits, at most until `deadline`, until `ready(fields)` holds, with the
  // lock held while `ready` runs; woken by LockedAccount::wake_waiters.
  bool wait_until(std::chrono::steady_clock::time_point deadline,
                  const std::function<bool(const AccountFields&)>& ready);

  // Writes the record (none: deletes the file) as the save of `ticket`
  // (LockedAccount::save_ticket), unless a save asked after it has been
  // written already: then nothing is written and the result is success, the
  // later record standing. Takes the file's lock, never the fields' lock.
  launcher_core::Expected<void, std::string> write_in_order(std::uint64_t ticket, const std::optional<Stored>& stored);

 private:
  friend class LockedAccount;

  std::mutex mutex_;
  AccountFields fields_;
  std::condition_variable waiters_;
  // The saves asked so far (under mutex_), and the ticket of the last save
  // written (under file_mutex_).
  std::uint64_t saves_asked_ = 0;
  std::mutex file_mutex_;
  std::uint64_t saves_written_ = 0;
};

// A locked view of the account's fields. Saves asked through it are written
// once the lock is released (unlock or the end of the view).
class LockedAccount {
 public:
  LockedAccount(const LockedAccount&) = delete;
  LockedAccount& operator=(const LockedAccount&) = delete;
  ~LockedAccount() { unlock(); }

  AccountFields& operator*() const { return state_.fields_; }
  AccountFields* operator->() const { return &state_.fields_; }

  // account.json is to hold `stored` (none: be deleted) once the lock is
  // released; a later call in the same view replaces the request. A failed
  // write is logged as "saving the account: {}" ("removing the account: {}").
  void save(std::optional<Stored> stored);

  // A place in the order of saves, for a holder that must know the write's
  // outcome before it changes the fields: it writes with
  // AccountState::write_in_order once the lock is released.
  std::uint64_t save_ticket();
  // Whether a save has been asked since `ticket` was taken.
  bool saved_since(std::uint64_t ticket) const { return state_.saves_asked_ != ticket; }

  // Wakes AccountState::wait_until's waiters (after a change they wait for).
  void wake_waiters() { state_.waiters_.notify_all(); }

  // Releases the lock, then writes the save asked, if any; the view is done.
  void unlock();

 private:
  friend class AccountState;
  explicit LockedAccount(AccountState& state) : state_(state), lock_(state.mutex_) {}

  struct Save {
    std::uint64_t ticket;
    std::optional<Stored> stored;
  };

  AccountState& state_;
  std::unique_lock<std::mutex> lock_;
  std::optional<Save> save_;
};

using SharedAccountState = std::shared_ptr<AccountState>;

// A copy of what the card and the header draw, taken under the lock.
AccountSnapshot account_snapshot(AccountState& state);

// Whether a sign-in is stored.
bool is_signed_in(AccountState& state);

// Waits, at most until `deadline`, until a sign-in is stored or the start
// has read the saved one and found none: a window that opens at the start
// then draws the body the user is in from its first frame, not the sign-in
// card for a moment. True when that is known on return.
bool wait_for_saved_sign_in(AccountState& state, std::chrono::steady_clock::time_point deadline);

// Whether a sign-in is stored and its token equals `token` byte for byte.
bool is_current_session(AccountState& state, std::string_view token);

// The label of a freshly confirmed session: its email (also when empty), else
// its providerEmail, else by its first provider "your Apple account", "your
// Google account" or "your Olvane account". Takes no lock.
std::string account_label(const launcher_core::accounts::Session& session);

// Saves the record to account.json (tokens protected), or deletes the file
// when given none, at once and with no lock (AccountState::write_in_order and
// LockedAccount::save order the writes). A deletion that fails leaves an
// empty file in the place when it can, so that the next start is signed out;
// the deletion's error is returned all the same.
launcher_core::Expected<void, std::string> save_account(const AccountState& state,
                                                        const std::optional<Stored>& stored);

// The record in account.json, or none (missing, unreadable, invalid, or a
// token that does not open); never logs, never touches the file.
std::optional<LoadedAccount> load_account(const AccountState& state);

}  // namespace olvane_launcher::account
