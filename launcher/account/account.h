#pragma once
// AccountState: the one shared account object of a run. It holds the saved
// sign-in, the sign-in flows in progress, what is known of the accounts
// host's discovery document and the bookkeeping of access refreshes, all
// behind one mutex, plus the fixed parts every flow needs.
//
// The lock rules: `mutex` guards `guarded` and nothing else. It is held only
// while the fields are read or changed in memory and while account.json is
// written or deleted; never across a network request, a timer or any other
// wait. `notify` is called with the lock released. A result obtained for one
// sign-in is applied only while `guarded.stored` still holds that sign-in's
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

  // The one lock and what it guards.
  mutable std::mutex mutex;
  AccountFields guarded;
  // Signalled, under `mutex`, when `guarded.saved_sign_in_read` becomes true.
  std::condition_variable saved_sign_in_read;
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
// when given none. Callers hold the lock. A deletion that fails leaves an
// empty file in the place when it can, so that the next start is signed out;
// the deletion's error is returned all the same.
launcher_core::Expected<void, std::string> save_account(const AccountState& state,
                                                        const std::optional<Stored>& stored);

// The record in account.json, or none (missing, unreadable, invalid, or a
// token that does not open); never logs, never touches the file.
std::optional<LoadedAccount> load_account(const AccountState& state);

// Saves under the held lock and logs a failure as "saving the account: {}";
// true when saved.
bool save_account_logged(const AccountState& state, const Stored& stored);

// Deletes under the held lock and logs a failure as "removing the account: {}".
void remove_account_logged(const AccountState& state);

}  // namespace olvane_launcher::account
