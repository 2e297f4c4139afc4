/*
 * Runs a sign-in through the browser as two coroutines. The start ends a running flow, opens a
 * return listener, asks the accounts host for a flow and publishes it in the shared state; the
 * poller then takes over the listener and the verifier and asks for the result until a session, a
 * final error, a cancel or the deadline. No state lock is held across a wait, so ownership is
 * checked again afterwards, by flow_generation in the start and by flow id in the poller.
 */
#include "launcher/account/browser_sign_in.h"

// g++ 12 takes the coroutine frame's aligned allocation and its matching
// free, both inlined from Asio, for a mismatched pair in long coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <sodium.h>

#include "core/common/ascii.h"
#include "core/hash/hash.h"
#include "core/signing/signing.h"
#include "core/url/url.h"
#include "launcher/account/password_sign_in.h"

namespace olvane_launcher::account {
namespace {

using launcher_core::accounts::AccountsClient;
using launcher_core::accounts::AccountsError;
using launcher_core::accounts::Session;
using launcher_core::accounts::SignInProvider;
using launcher_core::CancelToken;
using launcher_core::Task;
using launcher_core::accounts::BrowserReturn;
using launcher_core::accounts::ReturnListener;

using launcher_core::is_ascii_alnum;

// The host part of a URL text as written: after the scheme's ":" and any
// slashes, up to the first "/", "?" or "#" (user name and port included).
std::string_view raw_authority(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// A text whose meaning browsers and the launcher's parser could read apart.
bool ambiguous_url_text(std::string_view url) {
  if (url.empty()) return true;
  // The casts matter where char is signed: a byte from 0x80 up would be negative and count as a
  // blank.
  if (static_cast<unsigned char>(url.front()) <= 0x20 || static_cast<unsigned char>(url.back()) <= 0x20) return true;
  // Browsers drop tabs and line breaks inside a URL and read a backslash in a web address as a
  // slash, so the page opened could differ from the one parsed.
  if (url.find_first_of("\t\n\r\\") != std::string_view::npos) return true;
  for (char c : raw_authority(url)) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// What one pass of the poller waits for.
enum class Event { Cancelled, Deadline, Return, Interval, ReturnsClosed };

}  // namespace

std::string proof_challenge(std::string_view verifier) {
  launcher_core::Sha256 hash;
  hash.update(verifier);
  const auto digest = hash.digest();
  return launcher_core::encode_base64url(digest);
}

std::optional<ProofKey> make_proof_key() {
  if (!launcher_core::sodium_ready()) return std::nullopt;
  std::uint8_t bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  ProofKey key;
  key.verifier = launcher_core::encode_base64url(bytes);
  sodium_memzero(bytes, sizeof bytes);
  key.challenge = proof_challenge(key.verifier);
  return key;
}

bool flow_answer_acceptable(std::string_view url, std::string_view flow, std::string_view accounts_origin) {
  if (ambiguous_url_text(url)) return false;
  auto parsed = launcher_core::parse_url(url);
  if (!parsed) return false;
  if (flow.empty() || !std::all_of(flow.begin(), flow.end(), is_ascii_alnum)) return false;
  const std::string origin = parsed->origin();
  // An opaque origin is written "null"; two of those would compare equal without naming the same
  // host.
  return origin != "null" && origin == accounts_origin;
}

void cancel_browser_sign_in(AccountState& state) {
  std::optional<BrowserFlow> taken;
  {
    auto locked = state.lock();
    // Raised even when no flow is running, so that a start still waiting for its listener or for
    // the host finds itself outdated and publishes nothing.
    ++locked->flow_generation;
    // Once the flow is taken out, its poller finds no matching entry at its end and leaves
    // flow_error alone.
    taken = std::exchange(locked->browser_flow, std::nullopt);
  }
  if (!taken) return;
  taken->cancel.fire();
  state.notify();
}

void reopen_browser_page(AccountState& state) {
  std::optional<std::string> url;
  {
    auto locked = state.lock();
    if (locked->browser_flow) url = locked->browser_flow->url;
  }
  if (url) state.open_url(std::move(*url));
}

Task<void> cancel_flow_task(AccountsClient accounts, std::string flow, std::string verifier) {
  auto cancelled = co_await accounts.cancel_provider_flow(flow, verifier);
  (void)cancelled;
}

Task<std::optional<std::string>> start_browser_sign_in(SharedAccountState state, SignInProvider provider) {
  cancel_browser_sign_in(*state);
  std::uint64_t generation = 0;
  {
    auto locked = state->lock();
    // Read after the cancel, so the start's own raise is included: from 4 the cancel makes 5, and
    // a later start makes 6, which the comparison with 5 below detects.
    generation = locked->flow_generation;
  }

  auto listening = co_await launcher_core::accounts::start_return_listener();
  if (!listening) co_return std::string(browser_not_ready_text);
  ReturnListener listener = std::move(*listening);

  auto key = make_proof_key();
  if (!key) co_return std::string(browser_not_ready_text);

  auto answer = co_await state->accounts.provider_sign_in(provider, key->challenge, listener.port());
  if (!answer) co_return answer.error().user_message();
  if (!flow_answer_acceptable(answer->url, answer->flow, launcher_core::accounts::accounts_origin(state->accounts))) {
    co_return AccountsError::malformed().user_message();
  }

  CancelToken cancel;
  bool superseded = false;
  {
    auto locked = state->lock();
    // Comparing and publishing under one lock leaves no gap for a cancel in between. A stored
    // account stops the flow as well.
    if (locked->flow_generation != generation || locked->stored) {
      superseded = true;
    } else {
      locked->browser_flow = BrowserFlow{answer->flow, answer->url, cancel, provider};
      locked->flow_error.reset();
      locked->notice.reset();
    }
  }
  if (superseded) {
    launcher_core::spawn(state->runtime, cancel_flow_task(state->accounts, answer->flow, key->verifier),
                         "olvane_launcher::account");
    co_return std::nullopt;
  }
  state->open_url(answer->url);
  state->notify();
  // Copied first because state is moved into the poller's arguments, and the order in which a
  // call's arguments are evaluated is not fixed.
  auto executor = state->runtime;
  launcher_core::spawn(executor,
                       poll_browser_sign_in(std::move(state), answer->flow, answer->url, std::move(key->verifier),
                                            std::move(listener), std::move(cancel), answer->pollSeconds),
                       "olvane_launcher::account");
  co_return std::nullopt;
}

Task<std::optional<std::string>> browser_sign_in_task(SharedAccountState state, SignInProvider provider) {
  co_return co_await start_browser_sign_in(std::move(state), provider);
}

Task<void> poll_browser_sign_in(SharedAccountState state, std::string flow, std::string url, std::string verifier,
                                ReturnListener listener, CancelToken cancel, std::uint64_t poll_seconds) {
  using namespace boost::asio::experimental::awaitable_operators;
  using std::chrono::milliseconds;
  (void)url;
  // Kept between 1 and 10 units of state->second: an answer of 0 polls every 1, 3 every 3, 60
  // every 10.
  const milliseconds interval = state->second * static_cast<long>(std::clamp<std::uint64_t>(poll_seconds, 1, 10));
  const auto deadline = std::chrono::steady_clock::now() + state->second * 600;
  std::optional<std::string> proof;
  bool returns_open = true;
  std::optional<std::string> outcome;  // the flow's end text

  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto to_deadline = std::chrono::duration_cast<milliseconds>(deadline - now);
    // The last wait is cut to the time left: with an interval of 5 seconds and 2 left it is 2, and
    // past the deadline it is 0.
    const milliseconds wait = std::max(milliseconds(0), std::min(interval, to_deadline));
    Event event = Event::Interval;
    if (cancel.is_fired()) {
      event = Event::Cancelled;
    } else if (returns_open) {
      // The first of the three to finish ends the wait and the others are cancelled; index()
      // follows the order of the operands: cancel, timer, return.
      auto first = co_await (launcher_core::wait_fired(cancel) || launcher_core::sleep_for(wait) ||
                             listener.next_return());
      if (first.index() == 0) {
        event = Event::Cancelled;
      } else if (first.index() == 1) {
        event = std::chrono::steady_clock::now() >= deadline ? Event::Deadline : Event::Interval;
      } else {
        auto& back = std::get<2>(first);
        if (!back) {
          // The listener is left out from now on; waiting on a closed one could end every pass at
          // once, without the pause between requests.
          returns_open = false;
          event = Event::ReturnsClosed;
        } else if (back->flow == flow && !proof) {
          // The first well-formed return of the flow holds; a later one
          // (another tab, or another program on this machine) cannot replace
          // its proof.
          proof = back->proof;
          event = Event::Return;
        } else {
          continue;  // another flow's return, or a later one of this flow: a fresh pass
        }
      }
    } else {
      auto first = co_await (launcher_core::wait_fired(cancel) || launcher_core::sleep_for(wait));
      if (first.index() == 0) {
        event = Event::Cancelled;
      } else {
        event = std::chrono::steady_clock::now() >= deadline ? Event::Deadline : Event::Interval;
      }
    }
    if (event == Event::ReturnsClosed) continue;
    if (event == Event::Cancelled) {
      auto cancelled = co_await state->accounts.cancel_provider_flow(flow, verifier);
      (void)cancelled;
      break;
    }
    if (event == Event::Deadline) {
      outcome = AccountsError::answered("invalid_flow", 400).user_message();
      break;
    }

    auto result = co_await state->accounts.provider_flow_result(flow, verifier, proof);
    if (!result) {
      const AccountsError& error = result.error();
      // No answer, 429 (too many requests) and the 5xx codes can pass, so polling goes on; another
      // error, such as a 400, is final and its text is shown.
      if (!error.is_answered() || error.status() == 429 || error.status() >= 500) continue;
      outcome = error.user_message();
      break;
    }
    if (!*result) continue;  // 202: not finished yet
    const Session& session = **result;
    if (!session.sessionToken || session.sessionToken->empty()) continue;
    // The check runs under the state lock in store_new_session. If the flow was cancelled
    // meanwhile, the new token is revoked there, and the Superseded result is a value, so outcome
    // stays empty.
    auto stored = store_new_session(*state, session, *session.sessionToken, [&flow](AccountFields& fields) {
      return fields.browser_flow && fields.browser_flow->flow == flow;
    });
    if (!stored) outcome = std::move(stored.error());
    break;
  }

  { ReturnListener closing = std::move(listener); }
  {
    auto locked = state->lock();
    // A newer start may have published its own flow, which this poller must not clear. After a
    // success outcome is empty and flow_error with it.
    if (locked->browser_flow && locked->browser_flow->flow == flow) {
      locked->browser_flow.reset();
      locked->flow_error = std::move(outcome);
    }
  }
  state->notify();
}

}  // namespace olvane_launcher::account
