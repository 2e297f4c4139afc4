#pragma once
// The accounts client: the one component that speaks HTTP with the accounts
// host and with the game API servers. One JSON request per call, bearer
// tokens, no redirects, an answer size cap, and every outcome either the
// expected answer record or an AccountsError.
//
// Operations are coroutines on a client that must stay alive until they end;
// every text argument is taken by value.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/accounts/error.h"
#include "core/accounts/records.h"
#include "core/common/expected.h"
#include "core/http/http_client.h"
#include "core/runtime/runtime.h"
#include "core/url/url.h"

namespace launcher_core::accounts {

// The largest answer body read, in bytes.
inline constexpr std::uint64_t answer_cap = 65536;

struct AccountsClientSettings {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // From sending the request to the last byte of the answer body.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(15)};
  // For tests only: trust exactly the CA certificates in this PEM file.
  std::optional<std::string> only_trusted_ca_file;
};

enum class Method : std::uint8_t { Get, Post, Delete };

// One request: the path is joined to the client's base URL; the token goes
// out as a bearer token; the body is written as compact JSON in the order its
// keys were inserted.
struct AccountsRequest {
  Method method = Method::Get;
  std::string path;
  std::optional<std::string> token;
  std::optional<boost::json::object> body;
};

// What a send hands back: the status, every answer header as received, and
// the answer read as T.
template <class T>
struct AccountsReply {
  std::uint16_t status = 0;
  std::vector<http::Header> headers;
  T value;
};

struct StatusValue {
  std::uint16_t status = 0;
  boost::json::value value;
};

// The sign-in providers of the browser sign-in; on the wire "apple" and "google".
enum class SignInProvider : std::uint8_t { Apple, Google };
std::string_view provider_wire_name(SignInProvider provider);

class AccountsClient {
 public:
  // A client for the base URL (an absolute URL) with an HTTP client of its
  // own. Errors: "{url}: {reason}" for a base that is not a URL, or the HTTP
  // client's own message.
  static Expected<AccountsClient, std::string> create(std::string_view base_url, std::string user_agent,
                                                      AccountsClientSettings settings = {});
  // The same over an HTTP client that others share too (one connection pool).
  static Expected<AccountsClient, std::string> create(std::string_view base_url, std::shared_ptr<http::Client> http,
                                                      AccountsClientSettings settings = {});

  // A client for another base URL (a game API origin) on this client's HTTP
  // client and settings.
  Expected<AccountsClient, std::string> with_base(std::string_view url) const;

  const Url& base() const { return base_; }
  const std::shared_ptr<http::Client>& http() const { return http_; }

  // --- sending ----------------------------------------------------------------
  // T is an answer record of records.h or boost::json::value.
  template <class T>
  Task<AccountsResult<AccountsReply<T>>> send(AccountsRequest request) const;
  // The record only.
  template <class T>
  Task<AccountsResult<T>> call(AccountsRequest request) const;
  // The status and the answer as a plain JSON value.
  Task<AccountsResult<StatusValue>> call_with_status(AccountsRequest request) const;

  // --- the accounts host --------------------------------------------------------
  Task<AccountsResult<Discovery>> discovery() const;
  // Any session token: the launcher's, a guest's or a game's.
  Task<AccountsResult<Session>> session(std::string session_token) const;
  Task<AccountsResult<void>> end_session(std::string session_token) const;
  Task<AccountsResult<Session>> sign_in(std::string email, std::string password) const;
  Task<AccountsResult<Session>> guest_session() const;
  Task<AccountsResult<CodeSent>> sign_up(std::string guest_token, std::string email, std::string password) const;
  Task<AccountsResult<CodeSent>> resend_code(std::string guest_token) const;
  Task<AccountsResult<Session>> verify(std::string guest_token, std::string code) const;
  Task<AccountsResult<CodeSent>> request_password_reset(std::string email) const;
  Task<AccountsResult<Session>> confirm_password_reset(std::string email, std::string code,
                                                       std::string new_password) const;
  Task<AccountsResult<ProviderFlow>> provider_sign_in(SignInProvider provider, std::string code_challenge,
                                                      std::uint16_t listener_port) const;
  // Nothing while the flow is not finished yet (a 202 answer).
  Task<AccountsResult<std::optional<Session>>> provider_flow_result(std::string flow, std::string code_verifier,
                                                                    std::optional<std::string> return_proof) const;
  Task<AccountsResult<void>> cancel_provider_flow(std::string flow, std::string code_verifier) const;
  Task<AccountsResult<Session>> game_session(std::string launcher_token, std::string game) const;
  Task<AccountsResult<Grant>> game_assertion(std::string game_token, std::string game) const;

  // --- a game API (a client made with with_base) -------------------------------
  // The game-API token from the answer's first set-auth-token header.
  Task<AccountsResult<std::string>> exchange_assertion(std::string assertion) const;
  Task<AccountsResult<Me>> me(std::string api_token) const;
  Task<AccountsResult<void>> sign_out(std::string api_token) const;

  // --- a waitlist server (a client for the waitlist address's origin) ---------
  Task<AccountsResult<Answer>> waitlist(std::string path, std::string game_token) const;

 private:
  struct Raw {
    std::uint16_t status = 0;
    std::vector<http::Header> headers;
    std::string body;
  };

  AccountsClient(Url base, std::shared_ptr<http::Client> http, std::shared_ptr<const AccountsClientSettings> settings)
      : base_(std::move(base)), http_(std::move(http)), settings_(std::move(settings)) {}

  // Steps up to the status decision: a 2xx answer's raw body, or the error.
  Task<AccountsResult<Raw>> send_raw(AccountsRequest request) const;

  Url base_;
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<const AccountsClientSettings> settings_;
};

// The serialization of the base URL's origin: "https://host" or
// "https://host:8443"; "null" for an opaque origin. Kept as the issuer of
// saved sign-ins.
std::string accounts_origin(const AccountsClient& client);

// The value of a 2xx body read as T (an empty body reads as null).
template <class T>
AccountsResult<T> read_reply_value(std::string_view body) {
  const std::string_view text = body.empty() ? std::string_view("null") : body;
  if constexpr (std::is_same_v<T, boost::json::value>) {
    return read_json_answer(text);
  } else {
    return read_answer<T>(text);
  }
}

template <class T>
Task<AccountsResult<AccountsReply<T>>> AccountsClient::send(AccountsRequest request) const {
  auto raw = co_await send_raw(std::move(request));
  if (!raw) co_return unexpected(std::move(raw).error());
  auto value = read_reply_value<T>(raw->body);
  if (!value) co_return unexpected(std::move(value).error());
  co_return AccountsReply<T>{raw->status, std::move(raw->headers), std::move(*value)};
}

template <class T>
Task<AccountsResult<T>> AccountsClient::call(AccountsRequest request) const {
  auto raw = co_await send_raw(std::move(request));
  if (!raw) co_return unexpected(std::move(raw).error());
  co_return read_reply_value<T>(raw->body);
}

}  // namespace launcher_core::accounts
