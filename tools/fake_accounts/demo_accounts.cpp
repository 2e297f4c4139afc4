/*
 * Answers the HTTP requests of an accounts service from maps held in memory. The constructor ties
 * each path to a handler, and the handlers guard the shared maps with one mutex. A client moves
 * along a chain of tokens: a launcher session buys a game session, that buys an assertion, and the
 * assertion is exchanged for a game server's token. Guests reach a launcher session by signing up
 * and confirming a code. Handlers that send a code release the mutex first, because send_mail()
 * takes it again.
 */
#include "tools/fake_accounts/demo_accounts.h"

#include <random>

#include <boost/json.hpp>

namespace olvane_fake {

namespace {

namespace json = boost::json;

// A text member of a JSON object body, or empty.
std::string body_text(const RecordedRequest& request, std::string_view name) {
  // With an error code, parse() does not throw on malformed JSON. A broken body, a missing member
  // and a member that is not text all read as empty, and the handlers treat them like any other
  // wrong value.
  boost::system::error_code failed;
  json::value body = json::parse(request.body, failed);
  if (failed || !body.is_object()) return {};
  const json::value* member = body.as_object().if_contains(name);
  if (member == nullptr || !member->is_string()) return {};
  return std::string(member->as_string());
}

std::string bearer_token(const RecordedRequest& request) {
  const std::optional<std::string> header = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  // rfind() from position 0 can match only at the very start, so this is a prefix test. An empty
  // result matches no stored token, since new_token() puts a prefix on each.
  if (!header || header->rfind(prefix, 0) != 0) return {};
  return header->substr(prefix.size());
}

// Something@something.something, no blanks: what the demo takes for an
// address.
bool plausible_email(const std::string& email) {
  const std::size_t at = email.find('@');
  if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
  const std::size_t dot = email.find('.', at + 2);
  if (dot == std::string::npos || dot + 1 == email.size()) return false;
  return email.find_first_of(" \t\r\n") == std::string::npos;
}

bool acceptable_password(const std::string& password) { return password.size() >= 8 && password.size() <= 128; }

Reply code_sent(const std::string& email) {
  return Reply::json(200, json::serialize(json::object{{"email", email}, {"resendAfterSeconds", 30}}));
}

}  // namespace

DemoAccounts::DemoAccounts(DemoAccount account, Mail mail)
    : account_(std::move(account)), mail_(std::move(mail)), code_state_(std::random_device{}()) {
  // The demo account is looked up like those made later. A password reset changes this entry only;
  // account_ keeps the values given at the start.
  accounts_[account_.email] = account_;
  json::object discovery{{"issuer", host_.origin()},
                         {"launcher", true},
                         {"email_accounts", true},
                         {"providers", json::object{}},
                         {"provider_return", json::object{}}};
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, json::serialize(discovery)));
  // Turns a member function into a responder for the host. The responder holds `this`, which is
  // one reason the class must not be copied or moved.
  auto route = [this](const char* method, const std::string& path, Reply (DemoAccounts::*handler)(const RecordedRequest&)) {
    host_.respond(method, path, [this, handler](const RecordedRequest& request) { return (this->*handler)(request); });
  };
  route("POST", "/v1/sign-in", &DemoAccounts::sign_in);
  route("GET", "/v1/session", &DemoAccounts::session);
  route("DELETE", "/v1/session", &DemoAccounts::sign_out);
  route("POST", "/v1/guest-sessions", &DemoAccounts::guest_session);
  route("POST", "/v1/account/sign-up", &DemoAccounts::sign_up);
  route("POST", "/v1/account/resend-code", &DemoAccounts::resend_code);
  route("POST", "/v1/account/verify", &DemoAccounts::verify);
  route("POST", "/v1/password-reset", &DemoAccounts::password_reset);
  route("POST", "/v1/password-reset/confirm", &DemoAccounts::confirm_password_reset);
  route("POST", "/v1/launcher/game-sessions", &DemoAccounts::game_session);
  route("POST", "/v1/game-assertions", &DemoAccounts::game_assertion);
  // The games' own servers.
  route("POST", "/api/auth/olvane/exchange", &DemoAccounts::exchange);
  route("GET", "/v1/me", &DemoAccounts::me);
  host_.answer("POST", "/api/auth/sign-out", Reply::empty(204));
  for (const char* game : {"glimmer-keep", "quenmire", "tallowreach"})
    route("GET", "/api/waitlist/" + std::string(game), &DemoAccounts::waitlist);
}

std::vector<std::string> DemoAccounts::game_sessions() const {
  // The list is copied under the lock, so a test can read its copy while requests are still being
  // served.
  std::lock_guard lock(mutex_);
  return game_sessions_;
}

std::vector<MailedCode> DemoAccounts::mailed() const {
  std::lock_guard lock(mutex_);
  return mailed_;
}

// All prefixes share one counter, so a number is not used twice: "demo-guest-1" may be followed by
// "demo-launcher-2".
std::string DemoAccounts::new_token(const std::string& prefix) { return prefix + std::to_string(next_token_++); }

std::string DemoAccounts::new_code() {
  // splitmix64 over a seed from the system: six digits, 000000 to 999999.
  code_state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = code_state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  std::string code = std::to_string(z % 1000000);
  // Leading zeros are put back: 4217 has four digits and becomes "004217".
  return std::string(6 - code.size(), '0') + code;
}

// Locks the mutex itself, and std::mutex is not recursive, so a caller still holding it would
// deadlock. The callback runs after the lock is released and may therefore call mailed(), which
// already contains this code.
void DemoAccounts::send_mail(const MailedCode& code) {
  {
    std::lock_guard lock(mutex_);
    mailed_.push_back(code);
  }
  if (mail_) mail_(code);
}

// Goes from token to e-mail address to account, and gives null for an unknown token or a guest's.
// The pointer leads into accounts_, so use it only while the lock is held.
const DemoAccount* DemoAccounts::account_of(const RecordedRequest& request) const {
  auto token = tokens_.find(bearer_token(request));
  if (token == tokens_.end()) return nullptr;
  auto account = accounts_.find(token->second);
  return account == accounts_.end() ? nullptr : &account->second;
}

Reply DemoAccounts::session_reply(const DemoAccount& account, const std::string& game, const std::string& token) {
  json::object session{{"subject", account.subject}, {"game", game}, {"isAnonymous", false}};
  // Only a reply that hands out a session carries its token; session() passes an empty one because
  // the client already has it.
  if (!token.empty()) session["sessionToken"] = token;
  session["email"] = account.email;
  session["providers"] = json::array{};
  session["admin"] = account.admin;
  return Reply::json(200, json::serialize(session));
}

Reply DemoAccounts::sign_in(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(body_text(request, "email"));
  // An unknown address and a wrong password get the same answer.
  if (found == accounts_.end() || found->second.password != body_text(request, "password"))
    return Reply::failure(401, "invalid_credentials");
  const std::string token = new_token("demo-launcher-");
  tokens_[token] = found->first;
  return session_reply(found->second, "launcher", token);
}

Reply DemoAccounts::session(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const DemoAccount* account = account_of(request);
  if (account == nullptr) {
    // Guest tokens live in a map of their own, so account_of() does not find them and they are
    // tried second.
    if (guests_.contains(bearer_token(request))) {
      json::object guest{{"subject", "guest"}, {"game", "launcher"}, {"isAnonymous", true}};
      return Reply::json(200, json::serialize(guest));
    }
    return Reply::failure(401, "invalid_session");
  }
  return session_reply(*account, "launcher", "");
}

Reply DemoAccounts::sign_out(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // A token is in at most one of the two maps, and erasing an absent key does nothing, so signing
  // out twice also gives 204.
  tokens_.erase(bearer_token(request));
  guests_.erase(bearer_token(request));
  return Reply::empty(204);
}

Reply DemoAccounts::guest_session(const RecordedRequest&) {
  std::lock_guard lock(mutex_);
  const std::string token = new_token("demo-guest-");
  guests_[token] = std::nullopt;
  // "demo-guest-" is 11 characters long, so the token "demo-guest-7" gives the subject "guest-7".
  json::object session{{"subject", "guest-" + token.substr(11)},
                       {"game", "launcher"},
                       {"isAnonymous", true},
                       {"sessionToken", token}};
  return Reply::json(200, json::serialize(session));
}

// Only stores the request with the guest session; the account itself is made in verify(), once the
// code comes back.
Reply DemoAccounts::sign_up(const RecordedRequest& request) {
  const std::string email = body_text(request, "email");
  const std::string password = body_text(request, "password");
  MailedCode mail{email, "account", ""};
  {
    std::lock_guard lock(mutex_);
    auto guest = guests_.find(bearer_token(request));
    if (guest == guests_.end()) return Reply::failure(401, "invalid_session");
    if (!plausible_email(email)) return Reply::failure(400, "invalid_email");
    if (!acceptable_password(password)) return Reply::failure(400, "invalid_password");
    if (accounts_.contains(email)) return Reply::failure(409, "email_taken");
    mail.code = new_code();
    // A second sign-up from the same guest session replaces the first, whose code then no longer
    // matches.
    guest->second = SignUp{email, password, mail.code};
  }
  send_mail(mail);
  return code_sent(email);
}

Reply DemoAccounts::resend_code(const RecordedRequest& request) {
  MailedCode mail;
  {
    std::lock_guard lock(mutex_);
    auto guest = guests_.find(bearer_token(request));
    // A guest session that has not asked for an account yet has nothing to resend and is refused
    // like an unknown token.
    if (guest == guests_.end() || !guest->second) return Reply::failure(401, "invalid_session");
    guest->second->code = new_code();
    mail = MailedCode{guest->second->email, "account", guest->second->code};
  }
  send_mail(mail);
  // The address comes from the copy in `mail`, because the guest entry may change or go once the
  // lock is released.
  return code_sent(mail.email);
}

Reply DemoAccounts::verify(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string token = bearer_token(request);
  auto guest = guests_.find(token);
  if (guest == guests_.end() || !guest->second) return Reply::failure(401, "invalid_session");
  if (body_text(request, "code") != guest->second->code) return Reply::failure(400, "invalid_code");
  // A copy, because erasing the guest entry below destroys the original.
  const SignUp sign_up = *guest->second;
  // Checked again because two guests may sign up with the same address before either confirms; the
  // first to confirm gets it, the other a 409.
  if (accounts_.contains(sign_up.email)) return Reply::failure(409, "email_taken");
  // The new account is no administrator but may play the same games as the demo account. Its
  // subject takes a number from the token counter.
  DemoAccount made{sign_up.email, sign_up.password, "demo-" + std::to_string(next_token_++), false,
                   account_.playable};
  accounts_[made.email] = made;
  // The guest session becomes the new account's session.
  guests_.erase(guest);
  tokens_[token] = made.email;
  return session_reply(made, "launcher", token);
}

Reply DemoAccounts::password_reset(const RecordedRequest& request) {
  const std::string email = body_text(request, "email");
  MailedCode mail{email, "password", ""};
  {
    std::lock_guard lock(mutex_);
    if (!plausible_email(email)) return Reply::failure(400, "invalid_email");
    // An address without an account gets the same answer and no e-mail, so
    // that the answer tells nobody which addresses have accounts.
    if (!accounts_.contains(email)) return code_sent(email);
    mail.code = new_code();
    // One code is kept per address, so a newer request makes the earlier code invalid.
    reset_codes_[email] = mail.code;
  }
  send_mail(mail);
  return code_sent(email);
}

Reply DemoAccounts::confirm_password_reset(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string email = body_text(request, "email");
  auto code = reset_codes_.find(email);
  auto account = accounts_.find(email);
  if (code == reset_codes_.end() || account == accounts_.end() || code->second != body_text(request, "code"))
    return Reply::failure(400, "invalid_code");
  const std::string password = body_text(request, "password");
  if (!acceptable_password(password)) return Reply::failure(400, "invalid_password");
  // The code is used up only after the new password was accepted, so a password that is too short
  // can be corrected with the same code.
  reset_codes_.erase(code);
  account->second.password = password;
  const std::string token = new_token("demo-launcher-");
  tokens_[token] = email;
  return session_reply(account->second, "launcher", token);
}

// Whether the account may play the game is not decided here but in me() and waitlist(); the
// session is handed out for whatever game was named.
Reply DemoAccounts::game_session(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const DemoAccount* account = account_of(request);
  if (account == nullptr) return Reply::failure(401, "invalid_session");
  const std::string game = body_text(request, "game");
  const std::string token = new_token("demo-game-");
  game_sessions_.push_back(game + " " + token);
  // The grant ties the token to one game and one address, and is passed on unchanged to the
  // assertion and the game server's token.
  game_tokens_[token] = GameGrant{game, account->email};
  return session_reply(*account, game, token);
}

Reply DemoAccounts::game_assertion(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto found = game_tokens_.find(bearer_token(request));
  // The audience must be the game the session was made for, so a session for "quenmire" gets no
  // assertion for "tallowreach".
  if (found == game_tokens_.end() || body_text(request, "audience") != found->second.game)
    return Reply::failure(401, "invalid_session");
  const std::string assertion = new_token("demo-assertion-");
  assertions_[assertion] = found->second;
  return Reply::json(200, json::serialize(json::object{{"assertion", assertion}}));
}

Reply DemoAccounts::exchange(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto found = assertions_.find(body_text(request, "assertion"));
  if (found == assertions_.end()) return Reply::failure(401, "invalid_assertion");
  const std::string token = new_token("demo-api-");
  api_tokens_[token] = found->second;
  // An assertion works once. It is erased after its grant was copied, since erasing invalidates
  // `found`.
  assertions_.erase(found);
  // The token travels in a response header; the body is an empty object.
  return Reply::json(200, "{}").with_header("set-auth-token", token);
}

Reply DemoAccounts::me(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto found = api_tokens_.find(bearer_token(request));
  if (found == api_tokens_.end()) return Reply::failure(401, "invalid_session");
  auto account = accounts_.find(found->second.email);
  // With the default account, "glimmer-keep" gives true and "quenmire" false.
  const bool plays = account != accounts_.end() && account->second.playable.contains(found->second.game);
  return Reply::json(200, json::serialize(json::object{{"access", json::object{{"canPlay", plays}}}}));
}

Reply DemoAccounts::waitlist(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto found = game_tokens_.find(bearer_token(request));
  // One handler serves the three waitlist paths, so the path is compared with the token's game.
  // Unlike me(), it takes the game session token itself, with no exchange before it.
  if (found == game_tokens_.end() || request.path != "/api/waitlist/" + found->second.game)
    return Reply::failure(401, "invalid_session");
  auto account = accounts_.find(found->second.email);
  if (account != accounts_.end() && account->second.playable.contains(found->second.game))
    return Reply::json(200, R"({"status":"off"})");
  return Reply::json(200, R"({"status":"waiting","place":12,"of":340})");
}

}  // namespace olvane_fake
