// The accounts client on the wire, against the scripted fake host: every
// operation's request byte for byte, and how every kind of answer maps.
#include "core/accounts/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "core/runtime/runtime.h"
#include "tests/support/fault_server.h"
#include "tests/support/support.h"
#include "tests/support/test_ca.h"
#include "tools/fake_accounts/fake_host.h"

namespace launcher_core::accounts {
namespace {

using olvane_fake::FakeHost;
using olvane_fake::Reply;

// Handed to every client made here and compared with the User-Agent header that arrives.
constexpr const char* kUserAgent = "OlvaneLauncher/0.1.140";
// A complete session record. Tests recognise it by its subject "u1", and use it both as a good
// answer and, cut short or with bytes added, as a bad one.
const std::string kSession = R"({"subject":"u1","game":"launcher","isAnonymous":false,"sessionToken":"t1"})";

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests do not
// carry over from one test to the next. The members are destroyed in reverse order: the client
// goes before the host it talks to and the runtime its tasks run on.
class AccountsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountsClientSettings settings;
    // Short, because the tests with stalled answers wait for this limit to run out.
    settings.request_timeout = std::chrono::milliseconds(500);
    auto made = AccountsClient::create(host_.base_url(), kUserAgent, settings);
    ASSERT_TRUE(made.has_value()) << made.error();
    client_.emplace(std::move(*made));
  }

  // Blocks the test's thread until the task has finished on the runtime, so that a test reads as
  // plain sequential code.
  template <class T>
  T run(Task<T> task) {
    return block_on(runtime_.executor(), std::move(task));
  }

  // The one request the host saw.
  olvane_fake::RecordedRequest only_request() {
    // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. With
    // nothing recorded an empty record comes back, so the caller's comparisons fail without
    // reading past the end.
    auto seen = host_.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? olvane_fake::RecordedRequest{} : seen.front();
  }

  Runtime runtime_{2, 1};
  FakeHost host_;
  std::optional<AccountsClient> client_;
};

// One row of the request table. The operations have different result types, so each is wrapped in
// a lambda that drops its result and returns Task<void>; without captures, it converts to a plain
// function pointer.
struct OperationCase {
  const char* name;
  Task<void> (*call)(const AccountsClient&);
  const char* method;
  const char* target;
  // None: the request must carry no Authorization header at all.
  std::optional<std::string> token;
  std::optional<std::string> body;  // none: no body and no Content-Type
};

// Calls each operation once and compares the recorded request with its row. No answers are
// scripted and the results are dropped, so only what was sent counts here, not how the reply was
// read.
TEST_F(AccountsClientTest, EveryOperationSendsExactlyItsRequest) {
  using C = const AccountsClient&;
  // Bodies are compared as text, so the order of members and the escaping count. The sign_in row
  // shows that an e-mail address is sent with its spaces and capitals, that quote, backslash and
  // line feed are escaped, and that UTF-8 letters pass through as they are. resend_code posts no
  // body, while sign_out posts an empty object.
  const OperationCase cases[] = {
      {"discovery", [](C c) -> Task<void> { (void)co_await c.discovery(); }, "GET",
       "/.well-known/olvane-accounts.json", {}, {}},
      {"session", [](C c) -> Task<void> { (void)co_await c.session("sess-tok"); }, "GET", "/v1/session", "sess-tok", {}},
      {"end_session", [](C c) -> Task<void> { (void)co_await c.end_session("sess-tok"); }, "DELETE", "/v1/session",
       "sess-tok", {}},
      {"sign_in", [](C c) -> Task<void> { (void)co_await c.sign_in(" A@b.c ", "p\"\\w\xc3\xa4\n"); }, "POST",
       "/v1/sign-in", {}, "{\"game\":\"launcher\",\"email\":\" A@b.c \",\"password\":\"p\\\"\\\\w\xc3\xa4\\n\"}"},
      {"guest_session", [](C c) -> Task<void> { (void)co_await c.guest_session(); }, "POST", "/v1/guest-sessions", {},
       R"({"game":"launcher"})"},
      {"sign_up", [](C c) -> Task<void> { (void)co_await c.sign_up("guest-tok", "e@x.y", "pw"); }, "POST",
       "/v1/account/sign-up", "guest-tok", R"({"email":"e@x.y","password":"pw"})"},
      {"resend_code", [](C c) -> Task<void> { (void)co_await c.resend_code("guest-tok"); }, "POST",
       "/v1/account/resend-code", "guest-tok", {}},
      {"verify", [](C c) -> Task<void> { (void)co_await c.verify("guest-tok", "123456"); }, "POST",
       "/v1/account/verify", "guest-tok", R"({"code":"123456"})"},
      {"request_password_reset", [](C c) -> Task<void> { (void)co_await c.request_password_reset("e@x.y"); }, "POST",
       "/v1/password-reset", {}, R"({"game":"launcher","email":"e@x.y"})"},
      {"confirm_password_reset",
       [](C c) -> Task<void> { (void)co_await c.confirm_password_reset("e@x.y", "654321", "new-pw"); }, "POST",
       "/v1/password-reset/confirm", {}, R"({"game":"launcher","email":"e@x.y","code":"654321","password":"new-pw"})"},
      {"provider_sign_in",
       [](C c) -> Task<void> { (void)co_await c.provider_sign_in(SignInProvider::Google, "chal", 54321); }, "POST",
       "/v1/provider-sign-in", {},
       R"({"game":"launcher","provider":"google","codeChallenge":"chal","via":"browser","return":{"kind":"loopback","port":54321}})"},
      {"provider_sign_in apple",
       [](C c) -> Task<void> { (void)co_await c.provider_sign_in(SignInProvider::Apple, "c", 1); }, "POST",
       "/v1/provider-sign-in", {},
       R"({"game":"launcher","provider":"apple","codeChallenge":"c","via":"browser","return":{"kind":"loopback","port":1}})"},
      {"provider_flow_result",
       [](C c) -> Task<void> { (void)co_await c.provider_flow_result("Flow1", "verifier", std::nullopt); }, "POST",
       "/v1/provider-flows/Flow1/result", {}, R"({"codeVerifier":"verifier"})"},
      {"provider_flow_result with proof",
       [](C c) -> Task<void> { (void)co_await c.provider_flow_result("Flow1", "verifier", "proof"); }, "POST",
       "/v1/provider-flows/Flow1/result", {}, R"({"codeVerifier":"verifier","returnProof":"proof"})"},
      {"cancel_provider_flow", [](C c) -> Task<void> { (void)co_await c.cancel_provider_flow("Flow1", "verifier"); },
       "POST", "/v1/provider-flows/Flow1/cancel", {}, R"({"codeVerifier":"verifier"})"},
      {"game_session", [](C c) -> Task<void> { (void)co_await c.game_session("launcher-tok", "game-a"); }, "POST",
       "/v1/launcher/game-sessions", "launcher-tok", R"({"game":"game-a"})"},
      {"game_assertion", [](C c) -> Task<void> { (void)co_await c.game_assertion("game-tok", "game-a"); }, "POST",
       "/v1/game-assertions", "game-tok", R"({"audience":"game-a"})"},
      {"exchange_assertion", [](C c) -> Task<void> { (void)co_await c.exchange_assertion("as.ser.tion"); }, "POST",
       "/api/auth/olvane/exchange", {}, R"({"assertion":"as.ser.tion"})"},
      {"me", [](C c) -> Task<void> { (void)co_await c.me("api-tok"); }, "GET", "/v1/me", "api-tok", {}},
      {"sign_out", [](C c) -> Task<void> { (void)co_await c.sign_out("api-tok"); }, "POST", "/api/auth/sign-out",
       "api-tok", "{}"},
      {"waitlist", [](C c) -> Task<void> { (void)co_await c.waitlist("/games/a/waitlist", "game-tok"); }, "GET",
       "/games/a/waitlist", "game-tok", {}},
      {"waitlist at the root", [](C c) -> Task<void> { (void)co_await c.waitlist("/", "game-tok"); }, "GET", "/",
       "game-tok", {}},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for only_request, which expects exactly one request since the last clearing.
    host_.clear_requests();
    run(c.call(*client_));
    const auto seen = only_request();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, c.target);
    // The full set of header names is compared, so a header that the client adds unasked fails the
    // test as well as a missing one.
    std::vector<std::string> names = {"accept", "host", "user-agent"};
    if (c.token) names.push_back("authorization");
    if (c.body) names.push_back("content-type");
    // A POST carries its length, also when it has no body.
    if (std::string(c.method) == "POST") names.push_back("content-length");
    // The lists are compared position by position, so the names appended above have to move to
    // their alphabetical place. For resend_code that gives accept, authorization, content-length,
    // host, user-agent.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(seen.header_names(), names);
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), kUserAgent);
    // Comparing optionals also tells an absent header from an empty one.
    EXPECT_EQ(seen.header("Authorization"), c.token ? std::optional<std::string>("Bearer " + *c.token) : std::nullopt);
    if (c.body) {
      EXPECT_EQ(seen.header("Content-Type"), "application/json");
      EXPECT_EQ(seen.body, *c.body);
    } else {
      EXPECT_EQ(seen.body, "");
      if (std::string(c.method) == "POST") {
        EXPECT_EQ(seen.header("Content-Length"), "0");
      }
    }
  }
}

// Operation paths begin with a slash and therefore replace the path of the base: with a base
// ending in /some/base/ the request still goes to /v1/me.
TEST_F(AccountsClientTest, GameApiPathsLandAtTheOrigin) {
  auto api = client_->with_base(host_.origin() + "/some/base/");
  ASSERT_TRUE(api.has_value());
  host_.answer("GET", "/v1/me", Reply::json(200, R"({"access":{"canPlay":true}})"));
  auto me = run(api->me("api-tok"));
  ASSERT_TRUE(me.has_value()) << me.error();
  EXPECT_TRUE(me->access.canPlay);
  EXPECT_EQ(only_request().target, "/v1/me");
  // The derived client shares the user agent and settings.
  EXPECT_EQ(only_request().header("User-Agent"), kUserAgent);
}

// How a reply turns into a record or an error. The good case comes first, with white space after
// the JSON, which is accepted; the table holds the failures.
TEST_F(AccountsClientTest, RecordAnswers) {
  host_.answer("GET", "/v1/session", Reply::json(200, kSession + " \r\n\t"));
  auto session = run(client_->session("t"));
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(session->subject, "u1");
  EXPECT_EQ(session->sessionToken, "t1");

  struct Case {
    Reply reply;
    AccountsError error;
  };
  const std::string html = "<html><body>Bad gateway</body></html>";
  // Four groups. A 200 whose body is not exactly one valid record is malformed: trailing text, a
  // repeated member, a missing member, no body. A failure with a readable error code is answered
  // with that code, even at 503. Without a readable code, a 4xx is answered with an empty code. A
  // 5xx without one counts as unreachable, since a gateway may have written it.
  const Case cases[] = {
      {Reply::json(200, kSession + "x"), AccountsError::malformed()},
      {Reply::json(200, R"({"subject":"a","subject":"b","game":"launcher","isAnonymous":false})"),
       AccountsError::malformed()},
      {Reply::json(200, R"({"subject":"a"})"), AccountsError::malformed()},
      {Reply::empty(200), AccountsError::malformed()},
      {Reply::failure(401, "invalid_session"), AccountsError::answered("invalid_session", 401)},
      {Reply::failure(503, "rate_limited"), AccountsError::answered("rate_limited", 503)},
      {Reply::json(400, R"({"error":{"code":"invalid_email","detail":"x"}})"), AccountsError::answered("invalid_email", 400)},
      {Reply::json(400, R"({"error":"invalid_email"})"), AccountsError::answered("", 400)},
      {Reply::json(404, html), AccountsError::answered("", 404)},
      {Reply::empty(403), AccountsError::answered("", 403)},
      {Reply::json(502, html), AccountsError::unreachable()},
      {Reply::empty(500), AccountsError::unreachable()},
      {Reply::json(599, "{}"), AccountsError::unreachable()},
  };
  for (const Case& c : cases) {
    // The loop relies on the newest answer for a route taking the place of the earlier one.
    host_.answer("GET", "/v1/session", c.reply);
    auto answer = run(client_->session("t"));
    ASSERT_FALSE(answer.has_value()) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(answer.error(), c.error) << c.reply.status << " " << c.reply.body;
  }
}

// The untyped call returns whatever JSON came, together with the status, and is less strict than
// the record calls.
TEST_F(AccountsClientTest, PlainValuesAndStatuses) {
  host_.answer("DELETE", "/v1/session", Reply::empty(200));
  auto empty = run(client_->call_with_status({Method::Delete, "/v1/session", "t", std::nullopt}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->status, 200);
  // An empty body is a null value here, whereas a record call reports it as malformed.
  EXPECT_TRUE(empty->value.is_null());

  host_.answer("GET", "/x", Reply::json(201, R"({"a":1,"b":2,"a":3})"));
  auto value = run(client_->call_with_status({Method::Get, "/x", std::nullopt, std::nullopt}));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->status, 201);
  // The last of two equal names wins and keeps the place of the first: a is 3 and still stands
  // before b. A record with a repeated member is refused instead.
  EXPECT_EQ(boost::json::serialize(value->value), R"({"a":3,"b":2})");

  host_.answer("GET", "/x", Reply::json(200, "not json"));
  EXPECT_EQ(run(client_->call_with_status({Method::Get, "/x", std::nullopt, std::nullopt})).error(),
            AccountsError::malformed());

  // end_session, cancel and sign-out drop what they read but not the failures.
  host_.answer("DELETE", "/v1/session", Reply::failure(401, "invalid_session"));
  // A caller that needs no value still learns that the session was not valid.
  EXPECT_EQ(run(client_->end_session("t")).error(), AccountsError::answered("invalid_session", 401));
  host_.answer("POST", "/api/auth/sign-out", Reply::json(200, R"({"ok":true})"));
  EXPECT_TRUE(run(client_->sign_out("t")).has_value());
}

// The result has two layers: the outer one tells success from error, the inner optional tells a
// finished sign-in from one still waiting in the browser.
TEST_F(AccountsClientTest, BrowserFlowResult) {
  const std::string path = "/v1/provider-flows/F1/result";
  struct Case {
    Reply reply;
    std::optional<AccountsError> error;
    bool finished;
  };
  // The status decides how the body is read. A 202 means "not yet", with an empty body or any
  // JSON, but text that is not JSON is malformed. A 200 must carry a full session, so a valid
  // object without its members is malformed, as is an empty body.
  const Case cases[] = {
      {Reply::empty(202), {}, false},
      {Reply::json(202, R"({"status":"pending"})"), {}, false},
      {Reply::json(202, "pending"), AccountsError::malformed(), false},
      {Reply::json(200, kSession), {}, true},
      {Reply::json(200, R"({"status":"done"})"), AccountsError::malformed(), false},
      {Reply::empty(200), AccountsError::malformed(), false},
      {Reply::failure(400, "invalid_flow"), AccountsError::answered("invalid_flow", 400), false},
  };
  for (const Case& c : cases) {
    host_.answer("POST", path, c.reply);
    auto result = run(client_->provider_flow_result("F1", "v", std::nullopt));
    SCOPED_TRACE(c.reply.status);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The first check looks at the outer layer, this one at the inner: false means that the
      // caller should ask again later.
      EXPECT_EQ(result->has_value(), c.finished);
      if (c.finished) {
        EXPECT_EQ((*result)->subject, "u1");
      }
    }
  }
}

// The limit is 65536 bytes, inclusive. Each size is tried with and without a declared length, as
// the client can refuse a declared length up front but has to count the bytes of a chunked body.
TEST_F(AccountsClientTest, AnswerSizeCap) {
  // A Grant of exactly the given size.
  auto grant_of = [](std::size_t size) {
    // The frame is 16 characters, so a size of 65536 leaves room for 65520 letters, the length
    // checked below.
    const std::string frame = R"({"assertion":""})";
    return R"({"assertion":")" + std::string(size - frame.size(), 'a') + "\"}";
  };
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "counted" : "declared");
    Reply fits = Reply::json(200, grant_of(65536));
    fits.chunked = chunked;
    host_.answer("POST", "/v1/game-assertions", fits);
    auto read = run(client_->game_assertion("t", "g"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->assertion.size(), 65536u - 16);

    // One byte over the limit. The body is still a valid record, so nothing but its size can cause
    // the refusal.
    Reply over = Reply::json(200, grant_of(65537));
    over.chunked = chunked;
    host_.answer("POST", "/v1/game-assertions", over);
    EXPECT_EQ(run(client_->game_assertion("t", "g")).error(), AccountsError::malformed());

    // The cap comes before the status: an oversized failure is not an answer.
    Reply failure = Reply::json(429, R"({"error":{"code":"rate_limited"}})" + std::string(65537 - 33, ' '));
    // The error object is 33 characters and 65504 spaces follow it, 65537 in all. White space
    // after JSON is accepted elsewhere, so again only the size matters; a shorter body would have
    // been answered as rate_limited with 429.
    failure.chunked = chunked;
    host_.answer("POST", "/v1/game-assertions", failure);
    EXPECT_EQ(run(client_->game_assertion("t", "g")).error(), AccountsError::malformed());
  }
}

// The client reports a redirect as the host's answer and does not follow it, so the bearer token
// goes nowhere else.
TEST_F(AccountsClientTest, RedirectsAreAnswers) {
  host_.answer("GET", "/v1/session", Reply::empty(302).with_header("Location", host_.origin() + "/elsewhere"));
  // The target would give a good session, so a client that followed the redirect would succeed and
  // fail the next check.
  host_.answer("GET", "/elsewhere", Reply::json(200, kSession));
  EXPECT_EQ(run(client_->session("t")).error(), AccountsError::answered("", 302));
  // This also checks that there was a single request, as only_request expects one.
  EXPECT_EQ(only_request().target, "/v1/session");

  host_.answer("GET", "/v1/session",
               Reply::failure(307, "moved").with_header("Location", host_.origin() + "/elsewhere"));
  // A redirect is read like other failures: an error code in its body is kept.
  EXPECT_EQ(run(client_->session("t")).error(), AccountsError::answered("moved", 307));
}

// Input that cannot form a proper request is refused before anything is sent. A bad token reads as
// unreachable, a bad address as malformed.
TEST_F(AccountsClientTest, NothingIsSentForUnsafeTokensOrBadPaths) {
  // A line feed or carriage return would end the header line and let the rest pass as another
  // header. Other control characters, DEL and bytes outside ASCII are refused as well.
  for (const char* token : {"a\nInjected: 1", "a\rb", "a\x01", "a\x7f", "caf\xc3\xa9"}) {
    EXPECT_EQ(run(client_->session(token)).error(), AccountsError::unreachable()) << token;
  }
  // A space in the host name makes the address unreadable.
  EXPECT_EQ(run(client_->call<Session>({Method::Get, "http://exa mple/", std::nullopt, std::nullopt})).error(),
            AccountsError::malformed());
  // The bracket of the IPv6 address is never closed. A waitlist path may thus be a whole address,
  // and it is parsed before the token is used.
  EXPECT_EQ(run(client_->waitlist("https://[::1/x", "t")).error(), AccountsError::malformed());
  // Counted after all the refused calls, so it covers every one of them.
  EXPECT_EQ(host_.request_count(), 0u);
  // A tab and a space are fine in a token.
  (void)run(client_->session("a\tb c"));
  // The tab is the one control character that is let through, and it arrives unchanged.
  EXPECT_EQ(only_request().header("Authorization"), "Bearer a\tb c");
}

// Three ways to get no complete answer: silence before the head, silence partway through the
// reply, and no listener at all. All give the same error, so callers need not tell them apart.
TEST_F(AccountsClientTest, TransportFailuresAreUnreachable) {
  Reply stalled_head = Reply::json(200, kSession);
  stalled_head.stall_before_head = true;
  host_.answer("GET", "/v1/session", stalled_head);
  EXPECT_EQ(run(client_->session("t")).error(), AccountsError::unreachable());

  Reply stalled_body = Reply::json(200, kSession);
  // The reply starts and then stops. What has arrived by then is not used: the request limit also
  // covers reading the rest.
  stalled_body.stall_after_bytes = 10;
  host_.answer("GET", "/v1/session", stalled_body);
  EXPECT_EQ(run(client_->session("t")).error(), AccountsError::unreachable());

  // Nothing listens on this port, so the connection itself is refused.
  auto nobody = client_->with_base("http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/");
  ASSERT_TRUE(nobody.has_value());
  EXPECT_EQ(run(nobody->discovery()).error(), AccountsError::unreachable());
}

// A second thread cancels a call that is waiting for a stalled host, and the elapsed time shows
// what ended the wait.
TEST_F(AccountsClientTest, CancellingTheTaskAbandonsTheRequest) {
  // A time-out far longer than the cancellation may take, so that only the
  // cancellation ends the wait in time.
  AccountsClientSettings patient;
  patient.request_timeout = std::chrono::seconds(60);
  auto client = AccountsClient::create(host_.base_url(), kUserAgent, patient);
  Reply stalled = Reply::json(200, kSession);
  stalled.stall_before_head = true;
  host_.answer("GET", "/v1/session", stalled);
  CancelToken token;
  std::thread firing([&] {
    // Fires only after the host has seen the request; an earlier cancellation could stop the call
    // before it was sent and would test something else.
    host_.wait_for_requests(1);
    token.fire();
  });
  const auto begun = std::chrono::steady_clock::now();
  auto result = run(with_cancel(token, client->session("t")));
  const auto took = std::chrono::steady_clock::now() - begun;
  // A thread must be joined before it is destroyed, or the program is terminated.
  firing.join();
  EXPECT_FALSE(result.has_value());
  // Half of the 60 s request limit: generous for a slow machine, yet out of reach if only the
  // time-out had ended the call.
  EXPECT_LT(took, std::chrono::seconds(30));
}

// The new token comes in a response header and not in the body. The name is matched without regard
// to case, and the first of several headers wins.
TEST_F(AccountsClientTest, ExchangeTakesTheFirstTokenHeader) {
  const std::string path = "/api/auth/olvane/exchange";
  struct Case {
    Reply reply;
    std::optional<std::string> token;
  };
  // The longest token accepted; the table also tries one character more, 1025, which is refused.
  const std::string longest(1024, 't');
  // A tab is accepted inside a token, while other control characters, DEL, bytes outside ASCII and
  // an empty value are not. The body matters as well: it may be empty or any JSON, but HTML spoils
  // an answer with a good token. The literal "a\x01" "b" is split because \x01b would be read as a
  // single escape.
  const Case cases[] = {
      {Reply::empty(200).with_header("set-auth-token", "first").with_header("Set-Auth-Token", "second"), "first"},
      {Reply::json(200, R"({"user":{}})").with_header("Set-Auth-Token", "tok"), "tok"},
      {Reply::empty(200).with_header("set-auth-token", longest), longest},
      {Reply::empty(200).with_header("set-auth-token", "a\tb"), "a\tb"},
      {Reply::empty(200).with_header("set-auth-token", longest + "t"), {}},
      {Reply::empty(200).with_header("set-auth-token", "a\x01" "b"), {}},
      {Reply::empty(200).with_header("set-auth-token", "a\x7f"), {}},
      {Reply::empty(200).with_header("set-auth-token", "caf\xc3\xa9"), {}},
      {Reply::empty(200).with_header("set-auth-token", ""), {}},
      {Reply::empty(200), {}},
      {Reply::json(200, "<html>").with_header("set-auth-token", "tok"), {}},
  };
  for (const Case& c : cases) {
    host_.answer("POST", path, c.reply);
    auto token = run(client_->exchange_assertion("a"));
    if (c.token) {
      // Only the first 20 characters are printed, as one token has 1024.
      ASSERT_TRUE(token.has_value()) << c.token->substr(0, 20);
      EXPECT_EQ(*token, *c.token);
    } else {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error(), AccountsError::malformed());
    }
  }
  // The status is looked at first: a failure stays a failure even with a usable token header.
  host_.answer("POST", path, Reply::failure(401, "invalid_assertion").with_header("set-auth-token", "tok"));
  EXPECT_EQ(run(client_->exchange_assertion("a")).error(), AccountsError::answered("invalid_assertion", 401));
}

// Spot checks of the remaining records, with values that show whether the members landed in the
// right fields.
TEST_F(AccountsClientTest, WaitlistAndOtherRecords) {
  host_.answer("GET", "/w/list", Reply::json(200, R"({"status":"waiting","place":2,"of":7})"));
  auto answer = run(client_->waitlist("/w/list", "t"));
  ASSERT_TRUE(answer.has_value());
  // Reading takes two steps: the call returns the answer as it came, and read_waitlist_answer
  // turns it into place 2 of 7.
  EXPECT_EQ(read_waitlist_answer(*answer).value(), (WaitlistPlace{WaitlistPlace::Kind::Waiting, 2, 7}));

  host_.answer("GET", "/.well-known/olvane-accounts.json",
               Reply::json(200, R"({"issuer":"https://a","launcher":true,"providers":{"google":["launcher"]}})"));
  auto discovery = run(client_->discovery());
  ASSERT_TRUE(discovery.has_value());
  // The providers member maps each provider to a list of games, so the question is whether
  // "launcher" is in the list for "google".
  EXPECT_TRUE(list_map_contains(discovery->providers, "google", "launcher"));

  host_.answer("POST", "/v1/account/resend-code", Reply::json(200, R"({"email":"e","resendAfterSeconds":-1})"));
  // The JSON is well formed, but a negative waiting time is out of range and spoils the whole
  // record.
  EXPECT_EQ(run(client_->resend_code("t")).error(), AccountsError::malformed());
}

// Needs no host: creating a client only parses its base address.
TEST(AccountsClientSetupTest, OriginsAndBaseErrors) {
  struct Case {
    const char* base;
    const char* origin;
  };
  // The origin is scheme, host and port. The default port (443 for https, 80 for http) is dropped,
  // others stay, the host is put in lower case, and path and query are left out. An address
  // without a host has the origin "null".
  const Case cases[] = {
      {"https://accounts.example:443/some/path?q", "https://accounts.example"},
      {"https://Accounts.Example:8443", "https://accounts.example:8443"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://127.0.0.1:8080/x/", "http://127.0.0.1:8080"},
      {"mailto:someone@example.com", "null"},
  };
  for (const Case& c : cases) {
    auto client = AccountsClient::create(c.base, kUserAgent);
    ASSERT_TRUE(client.has_value()) << c.base;
    EXPECT_EQ(accounts_origin(*client), c.origin);
  }
  auto bad = AccountsClient::create("not a url", kUserAgent);
  ASSERT_FALSE(bad.has_value());
  // The message starts with the text that was given, so a mistyped setting can be recognised; the
  // reason after it is not pinned down.
  EXPECT_EQ(bad.error().rfind("not a url: ", 0), 0u) << bad.error();
  auto client = AccountsClient::create("https://accounts.example/", kUserAgent);
  // The new base must be a full address; it is not resolved against the base of the client it is
  // derived from.
  auto derived = client->with_base("relative/path");
  ASSERT_FALSE(derived.has_value());
  EXPECT_EQ(derived.error().rfind("relative/path: ", 0), 0u) << derived.error();
}

// A reused connection that the host resets after reading the request: the
// call is unreachable and the host saw it once, a sign-in's body included.
TEST(AccountsClientResetTest, AConnectionResetBeforeTheAnswerIsUnreachableAndSentOnce) {
  ::setenv("no_proxy", "*", 1);
  test_support::FaultServer server;
  // Atomic, because the server's handler can run on another thread than the test.
  std::atomic<int> sessions{0};
  server.route("/v1/session", [&](const test_support::FaultServer::Request&, test_support::FaultServer::Connection& c) {
    // Requests 0 and 2 are answered, request 1 is reset. A client that quietly tried again after
    // the reset would reach request 2 and succeed, which the checks below would notice.
    if (sessions++ % 2 == 0) {
      c.send(200, {{"Content-Type", "application/json"}}, kSession);
    } else {
      c.reset();
    }
  });
  server.route("/v1/sign-in", [](const test_support::FaultServer::Request&, test_support::FaultServer::Connection& c) {
    c.reset();
  });
  Runtime runtime(2, 1);
  auto client = AccountsClient::create(server.url("/"), kUserAgent);
  ASSERT_TRUE(client.has_value()) << client.error();
  auto run = [&](auto task) { return block_on(runtime.executor(), std::move(task)); };

  // Leaves an open connection behind for the next call to reuse, the situation in which HTTP
  // clients tend to repeat a request by themselves.
  ASSERT_TRUE(run(client->session("t")));
  auto dropped = run(client->session("t"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), AccountsError::unreachable());
  EXPECT_EQ(dropped.error().user_message(), AccountsError::unreachable().user_message());
  // One answered and one dropped: the dropped request was not sent again.
  EXPECT_EQ(server.count("/v1/session"), 2u);

  // The reset ended the old connection, so another good call sets one up for the sign-in.
  ASSERT_TRUE(run(client->session("t")));
  auto signed_in = run(client->sign_in("ada@example.com", "pass word"));
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error(), AccountsError::unreachable());
  // Sent twice, a sign-in could count as two attempts. The check is an ASSERT because the next
  // line takes the last recorded request to be this one.
  ASSERT_EQ(server.count("/v1/sign-in"), 1u);
  EXPECT_EQ(server.requests().back().body, R"({"game":"launcher","email":"ada@example.com","password":"pass word"})");
}

// The request limit counts from sending the request, not from the start of
// its connection (which the connect limit bounds). The host is reached
// through a relay that holds each connection for 2.5 s before it passes
// bytes on, so the TLS handshake takes that long; the answer then comes at
// once, well within the request limit of 2 s.
TEST(AccountsClientTimingTest, TheRequestLimitCountsFromTheSendNotFromTheConnect) {
  ::setenv("no_proxy", "*", 1);
  test_support::TempDir dir;
  // The test authority writes its certificates into the temporary folder, which is declared first
  // and so outlives it.
  test_support::TestCa ca(dir.path());
  FakeHost host(olvane_fake::TlsFiles{ca.server_cert().string(), ca.server_key().string()});
  host.answer("GET", "/v1/session", Reply::json(200, kSession));

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at 0, so the system picks a free one; getsockname below writes it into
  // `address`, from where it goes into the client's base address.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t host_port = host.port();
  // Carries a single connection. The system completes the client's TCP connect as soon as the
  // relay listens, but the TLS handshake gets no reply until the relay starts passing bytes on.
  std::thread relay([listener, host_port] {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    // Longer than the request limit of 2 s: a limit counted from the start of the connection would
    // run out here.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(host_port);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      char buffer[16384];
      // Passes bytes both ways until either side closes, a send falls short, or nothing happens
      // for 20 s, so the thread cannot hang for ever.
      for (bool open = true; open && ::poll(fds, 2, 20'000) > 0;) {
        for (int i = 0; i < 2 && open; ++i) {
          // Any event leads to recv, including a hang-up, for which recv returns 0 or an error and
          // so ends the loop.
          if (fds[i].revents == 0) continue;
          const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
          // With two entries, 1 - i is the other side: what comes from the client goes upstream
          // and the reverse. MSG_NOSIGNAL turns a closed peer into an error instead of a signal
          // that would kill the test program.
          open = n > 0 && ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    ::close(upstream);
    ::close(client);
  });
  AccountsClientSettings settings;
  settings.request_timeout = std::chrono::seconds(2);
  settings.only_trusted_ca_file = ca.ca_cert().string();
  Runtime runtime(1, 1);
  // Declared outside the block so that the result outlives the client, which has to be gone before
  // the relay is joined.
  std::optional<AccountsResult<Session>> session;
  std::chrono::steady_clock::duration took{};
  {
    // Its connections close with it, which ends the relay.
    auto client = AccountsClient::create("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/",
                                         kUserAgent, settings);
    ASSERT_TRUE(client.has_value()) << client.error();
    const auto begun = std::chrono::steady_clock::now();
    session = block_on(runtime.executor(), client->session("t"));
    took = std::chrono::steady_clock::now() - begun;
  }
  // Returns once the relay has seen the client's connection close; with the client still alive it
  // would wait for the 20 s of silence.
  relay.join();
  ::close(listener);
  ASSERT_TRUE(session->has_value()) << session->error().fmt();
  // The whole call did take longer than the request limit.
  EXPECT_GT(took, std::chrono::seconds(2));
}

// One host is called by two clients: one is given the test authority and reads the session, the
// other has only its default trust and gets no answer.
TEST(AccountsClientTlsTest, SpeaksHttpsWithTheTrustedCa) {
  test_support::TempDir dir;
  test_support::TestCa ca(dir.path());
  FakeHost host(olvane_fake::TlsFiles{ca.server_cert().string(), ca.server_key().string()});
  host.answer("GET", "/v1/session", Reply::json(200, kSession));
  Runtime runtime(1, 1);
  AccountsClientSettings trusting;
  trusting.only_trusted_ca_file = ca.ca_cert().string();
  auto client = AccountsClient::create(host.base_url(), kUserAgent, trusting);
  ASSERT_TRUE(client.has_value()) << client.error();
  auto session = block_on(runtime.executor(), client->session("t"));
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(session->subject, "u1");
  // Without the test CA the host is not trusted.
  auto untrusting = AccountsClient::create(host.base_url(), kUserAgent);
  // A failed certificate check looks like other transport failures: the caller sees unreachable.
  EXPECT_EQ(block_on(runtime.executor(), untrusting->session("t")).error(), AccountsError::unreachable());
}

}  // namespace
}  // namespace launcher_core::accounts

namespace launcher_core::accounts {
namespace {

// The fake host as a program, the way whole-program runs use it.
TEST(FakeHostProgramTest, ServesItsScriptAndLogsRequests) {
  test_support::TempDir dir;
  // Three rules: a session answer that can be used repeatedly, an exchange answer that serves one
  // request only, and a fallback for whatever matches no other rule.
  test_support::write_file(dir / "script.json", R"([
    {"method": "GET", "path": "/v1/session", "status": 200,
     "json": {"subject": "u9", "game": "launcher", "isAnonymous": false}},
    {"method": "POST", "path": "/api/auth/olvane/exchange", "status": 200, "once": true,
     "headers": [["set-auth-token", "api-1"]]},
    {"fallback": true, "status": 503, "json": {"error": {"code": "rate_limited"}}}
  ])");
  test_support::ChildProcess host({OLVANE_BINARY_DIR "/tools/fake_accounts/olvane-fake-host", "--script",
                                   (dir / "script.json").string(), "--log", (dir / "log.jsonl").string()},
                                  dir / "out.txt");
  std::string port;
  // The program prints its port once it is listening. The loop waits for the line feed, so that
  // half a number is not taken for the port, and gives up after 2000 waits of 5 ms, about 10 s.
  for (int tries = 0; tries < 2000 && port.find('\n') == std::string::npos; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::filesystem::exists(dir / "out.txt")) port = test_support::read_file(dir / "out.txt");
  }
  ASSERT_NE(port.find('\n'), std::string::npos) << port;
  // Drops the line feed, which would spoil the address built from the port.
  port.pop_back();

  {
  // The inner block destroys client and runtime before the host is stopped.
  Runtime runtime(1, 1);
  auto client = AccountsClient::create("http://127.0.0.1:" + port + "/", kUserAgent);
  ASSERT_TRUE(client.has_value());
  auto session = block_on(runtime.executor(), client->session("t"));
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(session->subject, "u9");
  auto token = block_on(runtime.executor(), client->exchange_assertion("a"));
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "api-1");
  // The single exchange answer is used up, so the same call now falls to the fallback rule.
  EXPECT_EQ(block_on(runtime.executor(), client->exchange_assertion("a")).error(),
            AccountsError::answered("rate_limited", 503));
  }
  // Stopped before the log is read, so that no more lines can be added to it.
  host.stop();

  const std::string log = test_support::read_file(dir / "log.jsonl");
  // One line per request: the session and two exchanges, the one served by the fallback included.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  EXPECT_NE(log.find(R"("method":"POST","target":"/api/auth/olvane/exchange")"), std::string::npos) << log;
  // The request body is logged as a JSON string, so its own quotes appear escaped.
  EXPECT_NE(log.find(R"("body":"{\"assertion\":\"a\"}")"), std::string::npos) << log;
}

}  // namespace
}  // namespace launcher_core::accounts
