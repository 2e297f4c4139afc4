#pragma once
// An accounts host with one demo account, for running the launcher on one
// machine: its discovery document offers e-mail sign-in (and no browser
// sign-in), the demo account's e-mail and password sign in and nothing else
// does, and the sessions it hands out are checked on every later request
// until they are signed out. The account is an administrator, so games that
// only admins may play are open to it.
//
// The same host also stands in for the servers of games that decide who
// plays themselves (point a catalog's access "api" at base_url() and its
// waitlist "api" at waitlist_address(game)): it signs the account in there
// with an assertion, lets it play the games in `playable`, and tells its
// place on the waitlist of the others.
//
//   olvane_fake::DemoAccounts accounts;    // serves at accounts.host().base_url()
#include <cstdint>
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
  // Games whose own server lets the account play; the others keep it on
  // their waitlist at place 12 of 340.
  std::set<std::string> playable{"glimmer-keep"};
};

class DemoAccounts {
 public:
  explicit DemoAccounts(DemoAccount account = {});
  DemoAccounts(const DemoAccounts&) = delete;
  DemoAccounts& operator=(const DemoAccounts&) = delete;

  const DemoAccount& account() const { return account_; }
  FakeHost& host() { return host_; }
  // The game sessions handed out so far, newest last ("{game} {token}").
  std::vector<std::string> game_sessions() const;
  // The waitlist address of a game's server on this host.
  std::string waitlist_address(const std::string& game) { return host_.base_url() + "api/waitlist/" + game; }

 private:
  Reply sign_in(const RecordedRequest& request);
  Reply session(const RecordedRequest& request);
  Reply sign_out(const RecordedRequest& request);
  Reply game_session(const RecordedRequest& request);
  Reply game_assertion(const RecordedRequest& request);
  Reply exchange(const RecordedRequest& request);
  Reply me(const RecordedRequest& request);
  Reply waitlist(const RecordedRequest& request);
  bool holds(const RecordedRequest& request) const;
  // The game a game-session token (or a game-server token) was made for.
  std::optional<std::string> game_of(const std::map<std::string, std::string>& tokens,
                                     const RecordedRequest& request) const;

  DemoAccount account_;
  mutable std::mutex mutex_;
  std::set<std::string> tokens_;
  std::vector<std::string> game_sessions_;
  // token -> game, for game sessions, assertions and game-server sessions.
  std::map<std::string, std::string> game_tokens_;
  std::map<std::string, std::string> assertions_;
  std::map<std::string, std::string> api_tokens_;
  std::uint64_t next_token_ = 1;
  // Last, so that it stops serving before the rest goes away.
  FakeHost host_;
};

}  // namespace olvane_fake
