#pragma once
// An accounts host with one demo account, for running the launcher on one
// machine: its discovery document offers e-mail sign-in (and no browser
// sign-in), the demo account's e-mail and password sign in and nothing else
// does, and the sessions it hands out are checked on every later request
// until they are signed out. The account is an administrator, so games that
// only admins may play are open to it.
//
//   olvane_fake::DemoAccounts accounts;    // serves at accounts.host().base_url()
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "tools/fake_accounts/fake_host.h"

namespace olvane_fake {

struct DemoAccount {
  std::string email = "player@olvane.test";
  std::string password = "olvane-demo";
  std::string subject = "demo-player";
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

 private:
  Reply sign_in(const RecordedRequest& request);
  Reply session(const RecordedRequest& request);
  Reply sign_out(const RecordedRequest& request);
  Reply game_session(const RecordedRequest& request);
  bool holds(const RecordedRequest& request) const;

  DemoAccount account_;
  mutable std::mutex mutex_;
  std::set<std::string> tokens_;
  std::vector<std::string> game_sessions_;
  std::uint64_t next_token_ = 1;
  // Last, so that it stops serving before the rest goes away.
  FakeHost host_;
};

}  // namespace olvane_fake
