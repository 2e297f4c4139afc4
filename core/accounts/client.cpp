/*
 * Turns typed calls into one HTTP exchange each and sorts every outcome into a record or an
 * AccountsError. An operation builds an AccountsRequest with request() and passes it to call,
 * call_with_status or send; these run send_raw, which handles the URL, headers, limits and status,
 * and then read the body it returns. A client holds its base URL plus shared pointers to the HTTP
 * client and to constant settings, so a client made by with_base uses the same connections and
 * settings. Tokens are not kept here: the caller passes one to each operation that needs it.
 */
#include "core/accounts/client.h"

#include <utility>

#include <boost/json/serialize.hpp>

namespace launcher_core::accounts {

namespace {

// In bytes, and inclusive: exchange_assertion accepts a token of exactly 1024 and refuses one of
// 1025.
constexpr std::size_t kApiTokenLimit = 1024;

// Delete leaves the switch for the last return, so every path gives a text. A new Method needs its
// own case, or it would go out as DELETE.
std::string_view method_text(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Delete:
      break;
  }
  return "DELETE";
}

// A header value this client may send: printable ASCII, the space and the
// tab. Anything else (a line break above all) could split the request.
bool is_safe_header_value(std::string_view value) {
  for (char c : value) {
    // Plain char may be signed; as unsigned, a byte such as 0xC3 compares as 195 and fails the
    // upper bound. DEL (0x7F) fails it too. An empty value passes, so a caller that needs text
    // must test for that itself.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte > 0x7E) return false;
  }
  return true;
}

// Header names compare without regard to ASCII case; `lower` is in lower case.
bool same_header_name(std::string_view name, std::string_view lower) {
  // Equal sizes also keep lower[i] in range below.
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Only `name` is folded: "Set-Auth-Token" matches "set-auth-token", but a capital in `lower`
    // could never match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Shared by both create overloads and with_base, so a bad base gives the same message in each:
// "foo" becomes "foo: not an absolute URL".
Expected<Url, std::string> parse_base(std::string_view text) {
  std::optional<Url> url = parse_url(text);
  if (!url) return unexpected(std::string(text) + ": not an absolute URL");
  return std::move(*url);
}

// The defaults matter on the wire: without a token send_raw adds no Authorization header, and
// without a body it adds no Content-Type.
AccountsRequest request(Method method, std::string path, std::optional<std::string> token = std::nullopt,
                        std::optional<boost::json::object> body = std::nullopt) {
  return AccountsRequest{method, std::move(path), std::move(token), std::move(body)};
}

}  // namespace

// Any value other than Apple reads as "google", so a third provider needs a branch here as well as
// in the enum.
std::string_view provider_wire_name(SignInProvider provider) {
  return provider == SignInProvider::Apple ? "apple" : "google";
}

Expected<AccountsClient, std::string> AccountsClient::create(std::string_view base_url, std::string user_agent,
                                                             AccountsClientSettings settings) {
  auto base = parse_base(base_url);
  if (!base) return unexpected(std::move(base).error());
  http::ClientSettings http_settings;
  http_settings.user_agent = std::move(user_agent);
  http_settings.connect_timeout = settings.connect_timeout;
  // Copied, not moved: `settings` is still whole when it moves into the shared settings object at
  // the end.
  http_settings.only_trusted_ca_file = settings.only_trusted_ca_file;
  auto http = http::Client::create(std::move(http_settings));
  if (!http) return unexpected(std::move(http).error());
  return AccountsClient(std::move(*base), std::move(*http),
                        std::make_shared<const AccountsClientSettings>(std::move(settings)));
}

// Builds no http::ClientSettings, so the CA file in `settings` has no effect here; the trust of
// the given HTTP client holds. The timeouts still apply, because send_raw sets them on each
// request.
Expected<AccountsClient, std::string> AccountsClient::create(std::string_view base_url,
                                                             std::shared_ptr<http::Client> http,
                                                             AccountsClientSettings settings) {
  auto base = parse_base(base_url);
  if (!base) return unexpected(std::move(base).error());
  return AccountsClient(std::move(*base), std::move(http),
                        std::make_shared<const AccountsClientSettings>(std::move(settings)));
}

// Copies the two shared pointers, so both clients use one HTTP client, and either may be destroyed
// first.
Expected<AccountsClient, std::string> AccountsClient::with_base(std::string_view url) const {
  auto base = parse_base(url);
  if (!base) return unexpected(std::move(base).error());
  return AccountsClient(std::move(*base), http_, settings_);
}

std::string accounts_origin(const AccountsClient& client) { return client.base().origin(); }

// The single path to the network for all operations. It returns a Raw only for status 200 to 299
// and does not look at that body; send and call parse it afterwards.
Task<AccountsResult<AccountsClient::Raw>> AccountsClient::send_raw(AccountsRequest request) const {
  std::optional<Url> url = join_url(base_, request.path);
  // A path that cannot be joined to the base counts as malformed, and nothing is sent.
  if (!url) co_return unexpected(AccountsError::malformed());

  http::Request out;
  out.method = std::string(method_text(request.method));
  out.url = url->href();
  out.headers.push_back({"Accept", "application/json"});
  if (request.token) {
    // Refused before anything is sent: a token is never allowed to shape the request.
    if (!is_safe_header_value(*request.token)) co_return unexpected(AccountsError::unreachable());
    out.headers.push_back({"Authorization", "Bearer " + *request.token});
  }
  if (request.body) {
    out.headers.push_back({"Content-Type", "application/json"});
    out.body = boost::json::serialize(*request.body);
  }
  // A 3xx answer therefore comes back as it is and lands in the non-2xx branch: a bare 302 becomes
  // answered("", 302). The bearer token is not carried on to another address.
  out.follow_redirects = false;
  // Set per request because the HTTP client may be shared and built with other settings.
  out.connect_timeout = settings_->connect_timeout;
  out.answer_timeout = settings_->request_timeout;
  out.max_body = answer_cap;

  auto answer = co_await http_->send(std::move(out));
  if (!answer) {
    // Here an answer did come but went over answer_cap, so it is malformed; other transport errors
    // mean no usable answer.
    if (answer.error().kind == http::ErrorKind::TooLarge) co_return unexpected(AccountsError::malformed());
    co_return unexpected(AccountsError::unreachable());
  }
  const auto status = static_cast<std::uint16_t>(answer->status);
  if (status < 200 || status > 299) {
    // The body is tried before the status is judged, so a server's own code wins even on a 5xx. A
    // 503 with {"error":{"code":"rate_limited"}} is Answered, while a 503 with an HTML page is
    // Unreachable.
    if (std::optional<std::string> code = read_failure(answer->body)) {
      co_return unexpected(AccountsError::answered(std::move(*code), status));
    }
    if (status >= 500 && status <= 599) co_return unexpected(AccountsError::unreachable());
    // Reached by bare answers outside 2xx and 5xx, such as a plain 404; the empty code tells
    // callers that the server named none.
    co_return unexpected(AccountsError::answered("", status));
  }
  co_return Raw{status, std::move(answer->headers), std::move(answer->body)};
}

// Leaves the value untyped for operations that judge by status or ignore the content. The body
// must still be JSON or empty: a 204 without a body gives null, but a 200 with plain text is
// malformed.
Task<AccountsResult<StatusValue>> AccountsClient::call_with_status(AccountsRequest request) const {
  auto reply = co_await send<boost::json::value>(std::move(request));
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return StatusValue{reply->status, std::move(reply->value)};
}

// --- the accounts host ------------------------------------------------------------

Task<AccountsResult<Discovery>> AccountsClient::discovery() const {
  co_return co_await call<Discovery>(request(Method::Get, "/.well-known/olvane-accounts.json"));
}

Task<AccountsResult<Session>> AccountsClient::session(std::string session_token) const {
  co_return co_await call<Session>(request(Method::Get, "/v1/session", std::move(session_token)));
}

// Success means a 2xx answer with a readable body; the value itself is dropped.
Task<AccountsResult<void>> AccountsClient::end_session(std::string session_token) const {
  auto ended = co_await call_with_status(request(Method::Delete, "/v1/session", std::move(session_token)));
  if (!ended) co_return unexpected(std::move(ended).error());
  co_return AccountsResult<void>{};
}

Task<AccountsResult<Session>> AccountsClient::sign_in(std::string email, std::string password) const {
  auto body = boost::json::object({{"game", "launcher"}, {"email", email}, {"password", password}});
  co_return co_await call<Session>(request(Method::Post, "/v1/sign-in", std::nullopt, std::move(body)));
}

Task<AccountsResult<Session>> AccountsClient::guest_session() const {
  auto body = boost::json::object({{"game", "launcher"}});
  co_return co_await call<Session>(request(Method::Post, "/v1/guest-sessions", std::nullopt, std::move(body)));
}

Task<AccountsResult<CodeSent>> AccountsClient::sign_up(std::string guest_token, std::string email,
                                                       std::string password) const {
  auto body = boost::json::object({{"email", email}, {"password", password}});
  co_return co_await call<CodeSent>(request(Method::Post, "/v1/account/sign-up", std::move(guest_token), std::move(body)));
}

// No body is passed, so the POST goes out without a Content-Type, unlike sign_out, which sends an
// empty object.
Task<AccountsResult<CodeSent>> AccountsClient::resend_code(std::string guest_token) const {
  co_return co_await call<CodeSent>(request(Method::Post, "/v1/account/resend-code", std::move(guest_token)));
}

Task<AccountsResult<Session>> AccountsClient::verify(std::string guest_token, std::string code) const {
  auto body = boost::json::object({{"code", code}});
  co_return co_await call<Session>(request(Method::Post, "/v1/account/verify", std::move(guest_token), std::move(body)));
}

Task<AccountsResult<CodeSent>> AccountsClient::request_password_reset(std::string email) const {
  auto body = boost::json::object({{"game", "launcher"}, {"email", email}});
  co_return co_await call<CodeSent>(request(Method::Post, "/v1/password-reset", std::nullopt, std::move(body)));
}

Task<AccountsResult<Session>> AccountsClient::confirm_password_reset(std::string email, std::string code,
                                                                     std::string new_password) const {
  auto body = boost::json::object({{"game", "launcher"}, {"email", email}, {"code", code}, {"password", new_password}});
  co_return co_await call<Session>(request(Method::Post, "/v1/password-reset/confirm", std::nullopt, std::move(body)));
}

// Starts the browser sign-in. The flow it opens is then polled with provider_flow_result or ended
// with cancel_provider_flow; both name the flow in the path and send the code verifier in the
// body.
Task<AccountsResult<ProviderFlow>> AccountsClient::provider_sign_in(SignInProvider provider,
                                                                    std::string code_challenge,
                                                                    std::uint16_t listener_port) const {
  // Tells the server where the browser should return: port 53123 gives
  // {"kind":"loopback","port":53123}. It is built first because it moves into the body.
  auto loopback = boost::json::object({{"kind", "loopback"}, {"port", static_cast<std::uint64_t>(listener_port)}});
  auto body = boost::json::object({{"game", "launcher"},
                         {"provider", provider_wire_name(provider)},
                         {"codeChallenge", code_challenge},
                         {"via", "browser"},
                         {"return", std::move(loopback)}});
  co_return co_await call<ProviderFlow>(request(Method::Post, "/v1/provider-sign-in", std::nullopt, std::move(body)));
}

Task<AccountsResult<std::optional<Session>>> AccountsClient::provider_flow_result(
    std::string flow, std::string code_verifier, std::optional<std::string> return_proof) const {
  auto body = boost::json::object({{"codeVerifier", code_verifier}});
  // The key is left out when there is no proof, rather than sent as null.
  if (return_proof) body["returnProof"] = *return_proof;
  auto answer = co_await call_with_status(
      request(Method::Post, "/v1/provider-flows/" + flow + "/result", std::nullopt, std::move(body)));
  if (!answer) co_return unexpected(std::move(answer).error());
  // Must come before the Session read: a 202 body need not hold a session, and reading it as one
  // would turn "not finished" into an error. An empty optional is thus a success, and the caller
  // may ask again.
  if (answer->status == 202) co_return std::optional<Session>();
  auto session = read_answer_value<Session>(answer->value);
  if (!session) co_return unexpected(std::move(session).error());
  co_return std::optional<Session>(std::move(*session));
}

Task<AccountsResult<void>> AccountsClient::cancel_provider_flow(std::string flow, std::string code_verifier) const {
  auto body = boost::json::object({{"codeVerifier", code_verifier}});
  auto answer = co_await call_with_status(
      request(Method::Post, "/v1/provider-flows/" + flow + "/cancel", std::nullopt, std::move(body)));
  if (!answer) co_return unexpected(std::move(answer).error());
  co_return AccountsResult<void>{};
}

Task<AccountsResult<Session>> AccountsClient::game_session(std::string launcher_token, std::string game) const {
  auto body = boost::json::object({{"game", game}});
  co_return co_await call<Session>(
      request(Method::Post, "/v1/launcher/game-sessions", std::move(launcher_token), std::move(body)));
}

Task<AccountsResult<Grant>> AccountsClient::game_assertion(std::string game_token, std::string game) const {
  auto body = boost::json::object({{"audience", game}});
  co_return co_await call<Grant>(request(Method::Post, "/v1/game-assertions", std::move(game_token), std::move(body)));
}

// --- a game API -------------------------------------------------------------------

Task<AccountsResult<std::string>> AccountsClient::exchange_assertion(std::string assertion) const {
  auto body = boost::json::object({{"assertion", assertion}});
  // Uses send rather than call because the token arrives in a header, which call drops. The body
  // is parsed only to confirm that it is JSON or empty.
  auto reply = co_await send<boost::json::value>(
      request(Method::Post, "/api/auth/olvane/exchange", std::nullopt, std::move(body)));
  if (!reply) co_return unexpected(std::move(reply).error());
  for (const http::Header& header : reply->headers) {
    if (!same_header_name(header.name, "set-auth-token")) continue;
    // The first matching header decides: if its value is unfit, the exchange fails and later ones
    // are not tried. The character test matches the one in send_raw, so an accepted token can go
    // out again as a bearer token.
    if (header.value.empty() || header.value.size() > kApiTokenLimit || !is_safe_header_value(header.value)) {
      co_return unexpected(AccountsError::malformed());
    }
    co_return header.value;
  }
  // A 2xx answer without the header is useless to the caller, so it is an error and not an empty
  // token.
  co_return unexpected(AccountsError::malformed());
}

Task<AccountsResult<Me>> AccountsClient::me(std::string api_token) const {
  co_return co_await call<Me>(request(Method::Get, "/v1/me", std::move(api_token)));
}

Task<AccountsResult<void>> AccountsClient::sign_out(std::string api_token) const {
  // The empty object makes send_raw write "{}" with a JSON Content-Type.
  auto answer = co_await call_with_status(
      request(Method::Post, "/api/auth/sign-out", std::move(api_token), boost::json::object()));
  if (!answer) co_return unexpected(std::move(answer).error());
  co_return AccountsResult<void>{};
}

// The path comes from the caller and is joined to this client's base. The Answer is only read
// here; read_waitlist_answer checks that its status and numbers agree.
Task<AccountsResult<Answer>> AccountsClient::waitlist(std::string path, std::string game_token) const {
  co_return co_await call<Answer>(request(Method::Get, std::move(path), std::move(game_token)));
}

}  // namespace launcher_core::accounts
