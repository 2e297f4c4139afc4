/*
 * Plays both the accounts service and the games' own servers on one local host, for a single demo
 * account. Credentials form a chain: signing in gives a launcher token, which buys a game token,
 * which buys an assertion for that game, which is exchanged for an API token that /v1/me accepts.
 * Each kind is kept in its own container, so a token of one kind is refused where another is
 * expected. The containers and the token counter are shared by the handlers and guarded by mutex_.
 */
#include "tools/fake_accounts/demo_accounts.h"

#include <boost/json.hpp>

namespace olvane_fake {

namespace {

namespace json = boost::json;

// A text member of a JSON object body, or empty.
std::string body_text(const RecordedRequest& request, std::string_view name) {
  // With an error code, parse reports malformed JSON here instead of throwing, so a bad body reads
  // like a missing member.
  boost::system::error_code failed;
  json::value body = json::parse(request.body, failed);
  if (failed || !body.is_object()) return {};
  const json::value* member = body.as_object().if_contains(name);
  if (member == nullptr || !member->is_string()) return {};
  return std::string(member->as_string());
}

// The token after "Bearer ", matched with exact case, or empty when the header is missing or has
// another scheme. The tokens issued below are never empty, so an empty result matches none of
// them.
std::string bearer_token(const RecordedRequest& request) {
  const std::optional<std::string> header = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (!header || header->rfind(prefix, 0) != 0) return {};
  return header->substr(prefix.size());
}

}  // namespace

DemoAccounts::DemoAccounts(DemoAccount account) : account_(std::move(account)) {
  // The issuer is this host's own origin, so a client that follows the discovery document stays on
  // the fake.
  json::object discovery{{"issuer", host_.origin()},
                         {"launcher", true},
                         {"email_accounts", true},
                         {"providers", json::object{}},
                         {"provider_return", json::object{}}};
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, json::serialize(discovery)));
  // The handlers keep this, so the object must stay at the same address for as long as host_ may
  // call them.
  host_.respond("POST", "/v1/sign-in", [this](const RecordedRequest& request) { return sign_in(request); });
  host_.respond("GET", "/v1/session", [this](const RecordedRequest& request) { return session(request); });
  host_.respond("DELETE", "/v1/session", [this](const RecordedRequest& request) { return sign_out(request); });
  host_.respond("POST", "/v1/launcher/game-sessions",
                [this](const RecordedRequest& request) { return game_session(request); });
  host_.respond("POST", "/v1/game-assertions",
                [this](const RecordedRequest& request) { return game_assertion(request); });
  // The games' own servers.
  host_.respond("POST", "/api/auth/olvane/exchange", [this](const RecordedRequest& request) { return exchange(request); });
  host_.respond("GET", "/v1/me", [this](const RecordedRequest& request) { return me(request); });
  host_.answer("POST", "/api/auth/sign-out", Reply::empty(204));
  // One handler serves all three paths; waitlist() compares the path with the token's game.
  for (const char* game : {"glimmer-keep", "quenmire", "tallowreach"}) {
    host_.respond("GET", "/api/waitlist/" + std::string(game),
                  [this](const RecordedRequest& request) { return waitlist(request); });
  }
  // Creating an account and resetting a password are not offered here.
  host_.answer("POST", "/v1/guest-sessions", Reply::failure(404, "not_found"));
  host_.answer("POST", "/v1/password-reset", Reply::failure(404, "not_found"));
}

// Returns a copy made under the lock, so the caller can read it while requests go on adding
// sessions.
std::vector<std::string> DemoAccounts::game_sessions() const {
  std::lock_guard lock(mutex_);
  return game_sessions_;
}

// Tells whether the request carries a launcher token that is still signed in. It takes mutex_
// itself, so callers must not hold it.
bool DemoAccounts::holds(const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  return tokens_.contains(bearer_token(request));
}

Reply DemoAccounts::sign_in(const RecordedRequest& request) {
  if (body_text(request, "email") != account_.email || body_text(request, "password") != account_.password)
    return Reply::failure(401, "invalid_credentials");
  std::string token;
  {
    std::lock_guard lock(mutex_);
    // All four kinds of token draw on one counter, so a number is not used twice; the prefix tells
    // the kinds apart in a test's output.
    token = "demo-launcher-" + std::to_string(next_token_++);
    tokens_.insert(token);
  }
  json::object session{{"subject", account_.subject}, {"game", "launcher"},        {"isAnonymous", false},
                       {"sessionToken", token},       {"email", account_.email},   {"providers", json::array{}},
                       {"admin", true}};
  return Reply::json(200, json::serialize(session));
}

// The same account data as sign_in gives, but without sessionToken, as the caller already has it.
Reply DemoAccounts::session(const RecordedRequest& request) {
  if (!holds(request)) return Reply::failure(401, "invalid_session");
  json::object session{{"subject", account_.subject},   {"game", "launcher"},
                       {"isAnonymous", false},          {"email", account_.email},
                       {"providers", json::array{}},    {"admin", true}};
  return Reply::json(200, json::serialize(session));
}

// Answers 204 whether or not the token was known. Only the launcher token goes: game tokens bought
// with it keep working.
Reply DemoAccounts::sign_out(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  tokens_.erase(bearer_token(request));
  return Reply::empty(204);
}

Reply DemoAccounts::game_session(const RecordedRequest& request) {
  if (!holds(request)) return Reply::failure(401, "invalid_session");
  const std::string game = body_text(request, "game");
  std::string token;
  {
    std::lock_guard lock(mutex_);
    token = "demo-game-" + std::to_string(next_token_++);
    // Kept in order of creation as the game, a blank and the token, for example "quenmire
    // demo-game-2".
    game_sessions_.push_back(game + " " + token);
    game_tokens_[token] = game;
  }
  json::object session{{"subject", account_.subject}, {"game", game}, {"isAnonymous", false},
                       {"sessionToken", token},       {"email", account_.email}, {"providers", json::array{}},
                       {"admin", true}};
  return Reply::json(200, json::serialize(session));
}

// The game a bearer token was issued for, in whichever token map the caller names. The map is
// passed by reference and read only after the lock is taken here, so callers pass it without
// holding mutex_.
std::optional<std::string> DemoAccounts::game_of(const std::map<std::string, std::string>& tokens,
                                                 const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  auto found = tokens.find(bearer_token(request));
  if (found == tokens.end()) return std::nullopt;
  return found->second;
}

Reply DemoAccounts::game_assertion(const RecordedRequest& request) {
  const std::optional<std::string> game = game_of(game_tokens_, request);
  // The audience must be the token's own game: a token for quenmire cannot get an assertion for
  // tallowreach.
  if (!game || body_text(request, "audience") != *game) return Reply::failure(401, "invalid_session");
  // Taken only now, because game_of has locked and released the same mutex above.
  std::lock_guard lock(mutex_);
  const std::string assertion = "demo-assertion-" + std::to_string(next_token_++);
  assertions_[assertion] = *game;
  return Reply::json(200, json::serialize(json::object{{"assertion", assertion}}));
}

// Trades an assertion for an API token of the same game. The lock covers the lookup through the
// removal, so of two requests with one assertion only the first succeeds.
Reply DemoAccounts::exchange(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  auto found = assertions_.find(body_text(request, "assertion"));
  if (found == assertions_.end()) return Reply::failure(401, "invalid_assertion");
  const std::string token = "demo-api-" + std::to_string(next_token_++);
  api_tokens_[token] = found->second;
  // An assertion works once. It is erased after its game has been copied, since erasing makes
  // found invalid.
  assertions_.erase(found);
  // The token travels in the set-auth-token header; the body is an empty object.
  return Reply::json(200, "{}").with_header("set-auth-token", token);
}

// Needs an API token from exchange(); a game token gets 401. A known token gets 200 even when the
// account may not play, with canPlay false.
Reply DemoAccounts::me(const RecordedRequest& request) {
  const std::optional<std::string> game = game_of(api_tokens_, request);
  if (!game) return Reply::failure(401, "invalid_session");
  const bool plays = account_.playable.contains(*game);
  return Reply::json(200, json::serialize(json::object{{"access", json::object{{"canPlay", plays}}}}));
}

Reply DemoAccounts::waitlist(const RecordedRequest& request) {
  const std::optional<std::string> game = game_of(game_tokens_, request);
  // The token decides the game and the path must agree: a quenmire token asking for
  // /api/waitlist/tallowreach gets 401.
  if (!game || request.path != "/api/waitlist/" + *game) return Reply::failure(401, "invalid_session");
  // A game the account can play has no queue to report; for the others the place is fixed, 12 of
  // 340, so tests can expect exact numbers.
  if (account_.playable.contains(*game)) return Reply::json(200, R"({"status":"off"})");
  return Reply::json(200, R"({"status":"waiting","place":12,"of":340})");
}

}  // namespace olvane_fake
