/*
 * Pins the two texts an AccountsError can give: the line from fmt(), which keeps the status and
 * code, and the sentence from user_message(), which is written for the player. Errors come from
 * three factories, for an answer with a code and status, for no connection and for an unreadable
 * answer. The server's code goes into fmt() only after escaping, while user_message() uses it just
 * to pick a fixed sentence.
 */
#include "core/accounts/error.h"

#include <gtest/gtest.h>

namespace launcher_core::accounts {
namespace {

// These two sentences are the fallbacks. Unreachable and malformed errors share the first one, so
// only fmt() tells them apart.
constexpr const char* kCantReach = "Can't reach Olvane accounts right now. Try again soon.";
constexpr const char* kWrong = "Something went wrong. Try again.";

TEST(AccountsErrorTest, DisplayTexts) {
  EXPECT_EQ(AccountsError::answered("invalid_session", 401).fmt(),
            "accounts service: 401 invalid_session");
  // An empty code still leaves the space after the status, so the text ends in a blank.
  EXPECT_EQ(AccountsError::answered("", 404).fmt(), "accounts service: 404 ");
  EXPECT_EQ(AccountsError::unreachable().fmt(), "accounts service: unreachable");
  EXPECT_EQ(AccountsError::malformed().fmt(), "accounts service: malformed answer");
}

// Newline and escape bytes become \x0a and \x1b, and a backslash is doubled so that escaped output
// can't be confused with a literal backslash in the code.
TEST(AccountsErrorTest, DisplayEscapesServerText) {
  // A code cannot start a new log line, colour a terminal or smuggle bytes.
  EXPECT_EQ(AccountsError::answered("x\n[error] forged\x1b[31m\\", 400).fmt(),
            "accounts service: 400 x\\x0a[error] forged\\x1b[31m\\\\");
  // Escaping works byte by byte: the two UTF-8 bytes of one accented letter come out as two
  // separate escapes.
  EXPECT_EQ(AccountsError::answered("caf\xc3\xa9", 400).fmt(), "accounts service: 400 caf\\xc3\\xa9");
}

struct MessageCase {
  AccountsError error;
  const char* text;
};

TEST(AccountsErrorTest, UserMessages) {
  // The code is looked up first, by exact match: a capital letter or a trailing space makes it
  // unlisted. After that, 429 and statuses from 500 up give the "can't reach" text and other 4xx
  // statuses the general one, with 499 and 500 marking the border.
  const MessageCase cases[] = {
      {AccountsError::unreachable(), kCantReach},
      {AccountsError::malformed(), kCantReach},
      {AccountsError::answered("not_found", 404), "Signing in to the launcher isn't available yet."},
      {AccountsError::answered("unknown_game", 400), "Signing in to the launcher isn't available yet."},
      {AccountsError::answered("email_taken", 409), "Another account already uses that email address."},
      {AccountsError::answered("invalid_code", 400), "That code isn't right, or it has expired."},
      {AccountsError::answered("rate_limited", 429), "Too many tries. Wait a little, then try again."},
      {AccountsError::answered("invalid_flow", 400), "That sign-in ran out. Start it again."},
      {AccountsError::answered("invalid_email", 400),
       "That isn't an email address Olvane accounts can use."},
      {AccountsError::answered("provider_failed", 400), "The sign-in wasn't confirmed. Try again."},
      {AccountsError::answered("invalid_session", 401), "You were signed out. Sign in again."},
      {AccountsError::answered("invalid_password", 400), "A password is 8 to 128 characters."},
      {AccountsError::answered("already_registered", 409), "This account already has an email address."},
      {AccountsError::answered("provider_cancelled", 400), "Sign-in was cancelled."},
      {AccountsError::answered("invalid_credentials", 401), "That email address or password isn't right."},
      {AccountsError::answered("provider_unavailable", 503),
       "That way of signing in isn't available right now."},
      // A listed code wins over the status.
      {AccountsError::answered("rate_limited", 503), "Too many tries. Wait a little, then try again."},
      {AccountsError::answered("invalid_session", 500), "You were signed out. Sign in again."},
      // Unlisted codes fall back by status.
      {AccountsError::answered("", 429), kCantReach},
      {AccountsError::answered("", 404), kWrong},
      {AccountsError::answered("", 400), kWrong},
      {AccountsError::answered("teapot", 499), kWrong},
      {AccountsError::answered("teapot", 500), kCantReach},
      {AccountsError::answered("teapot", 503), kCantReach},
      {AccountsError::answered("Rate_limited", 400), kWrong},
      {AccountsError::answered("rate_limited ", 400), kWrong},
      {AccountsError::answered("Rate_limited", 502), kCantReach},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(c.error.user_message(), c.text) << c.error;
  }
}

}  // namespace
}  // namespace launcher_core::accounts
