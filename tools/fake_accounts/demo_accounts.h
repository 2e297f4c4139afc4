#pragma once
// An accounts host with one demo account, for running the launcher on one
// machine: its discovery document offers e-mail sign-in, account creation
// and password reset (and no browser sign-in); the demo account's e-mail and
// password sign in, and so do the accounts made through it. The sessions it
// hands out are checked on every later request until they are signed out.
// The demo account is an administrator, so games that only admins may play
// are open to it; accounts made here are not.
//
// Codes that a real host would e-mail (account creation, password reset)
// are handed to `mail`, which the demo prints.
//
// The same host also stands in for the servers of games that decide who
// plays themselves (point a catalog's access "api" at base_url() and its
// waitlist "api" at waitlist_address(game)): it signs the account in there
// with an assertion, lets it play the games in `playable`, and tells its
// place on the waitlist of the others.
//
//   olvane_fake::DemoAccounts accounts;    // serves at accounts.host().base_url()
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/fake_accounts/fake_host.h"

namespace olvane_fake {

struct DemoAccount {
  std::string email = "player@olvane.test";
  std::string password = "olvane-demo";
  std::string subject = "demo-player";
  bool admin = true;
  // Games whose own server lets the account play; the others keep it on
  // their waitlist at place 12 of 340.
  std::set<std::string> playable{"glimmer-keep"};
};

// A code as the host would e-mail it: to whom, what for ("account" or
// "password"), and the six digits.
struct MailedCode {
  std::string email;
  std::string purpose;
  std::string code;
};

class DemoAccounts {
 public:
  using Mail = std::function<void(const MailedCode&)>;
  explicit DemoAccounts(DemoAccount account = {}, Mail mail = {});
  DemoAccounts(const DemoAccounts&) = delete;
  DemoAccounts& operator=(const DemoAccounts&) = delete;

  // The demo account.
  const DemoAccount& account() const { return account_; }
  FakeHost& host() { return host_; }
  // The game sessions handed out so far, newest last ("{game} {token}").
  std::vector<std::string> game_sessions() const;
  // The codes sent so far, oldest first.
  std::vector<MailedCode> mailed() const;
  // The waitlist address of a game's server on this host.
  std::string waitlist_address(const std::string& game) { return host_.base_url() + "api/waitlist/" + game; }

 private:
  // A guest session waiting for its account's e-mail code.
  struct SignUp {
    std::string email;
    std::string password;
    std::string code;
  };
  // What a game session, assertion or game-server token stands for.
  struct GameGrant {
    std::string game;
    std::string email;
  };

  Reply sign_in(const RecordedRequest& request);
  Reply session(const RecordedRequest& request);
  Reply sign_out(const RecordedRequest& request);
  Reply guest_session(const RecordedRequest& request);
  Reply sign_up(const RecordedRequest& request);
  Reply resend_code(const RecordedRequest& request);
  Reply verify(const RecordedRequest& request);
  Reply password_reset(const RecordedRequest& request);
  Reply confirm_password_reset(const RecordedRequest& request);
  Reply game_session(const RecordedRequest& request);
  Reply game_assertion(const RecordedRequest& request);
  Reply exchange(const RecordedRequest& request);
  Reply me(const RecordedRequest& request);
  Reply waitlist(const RecordedRequest& request);

  // Under the lock: a new token with that prefix, a new six-digit code.
  std::string new_token(const std::string& prefix);
  std::string new_code();
  // Under the lock: the account of a launcher session's bearer token.
  const DemoAccount* account_of(const RecordedRequest& request) const;
  // A launcher session answer for the account (with the token when given).
  static Reply session_reply(const DemoAccount& account, const std::string& game, const std::string& token);
  // Outside the lock.
  void send_mail(const MailedCode& code);

  DemoAccount account_;
  Mail mail_;
  mutable std::mutex mutex_;
  // By e-mail address.
  std::map<std::string, DemoAccount> accounts_;
  // Launcher session token -> e-mail address.
  std::map<std::string, std::string> tokens_;
  // Guest session token -> the account creation waiting on it (empty until
  // the sign-up request).
  std::map<std::string, std::optional<SignUp>> guests_;
  // E-mail address -> the password reset code sent last.
  std::map<std::string, std::string> reset_codes_;
  std::vector<MailedCode> mailed_;
  std::vector<std::string> game_sessions_;
  std::map<std::string, GameGrant> game_tokens_;
  std::map<std::string, GameGrant> assertions_;
  std::map<std::string, GameGrant> api_tokens_;
  std::uint64_t next_token_ = 1;
  std::uint64_t code_state_;
  // Last, so that it stops serving before the rest goes away.
  FakeHost host_;
};

}  // namespace olvane_fake
