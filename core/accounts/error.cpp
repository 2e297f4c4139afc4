/*
 * Holds one failed exchange as a kind, a server code and a status, and turns it into two texts.
 * fmt gives the log line, with the server's code passed through escape_for_log; user_message picks
 * a fixed sentence by code first and by status second. Only answered carries a code and status;
 * the other two factories leave them empty and 0.
 */
#include "core/accounts/error.h"

#include <array>
#include <utility>

namespace launcher_core::accounts {
namespace {

constexpr std::string_view kCantReach = "Can't reach Olvane accounts right now. Try again soon.";
constexpr std::string_view kSomethingWrong = "Something went wrong. Try again.";

struct CodeText {
  std::string_view code;
  std::string_view text;
};

// Searched from the top, so order has no effect on distinct codes. Keep 14 equal to the number of
// rows: a spare row would be blank, and its empty code would match a bare answer and show an empty
// sentence.
constexpr std::array<CodeText, 14> kCodeTexts{{
    {"not_found", "Signing in to the launcher isn't available yet."},
    {"unknown_game", "Signing in to the launcher isn't available yet."},
    {"email_taken", "Another account already uses that email address."},
    {"invalid_code", "That code isn't right, or it has expired."},
    {"rate_limited", "Too many tries. Wait a little, then try again."},
    {"invalid_flow", "That sign-in ran out. Start it again."},
    {"invalid_email", "That isn't an email address Olvane accounts can use."},
    {"provider_failed", "The sign-in wasn't confirmed. Try again."},
    {"invalid_session", "You were signed out. Sign in again."},
    {"invalid_password", "A password is 8 to 128 characters."},
    {"already_registered", "This account already has an email address."},
    {"provider_cancelled", "Sign-in was cancelled."},
    {"invalid_credentials", "That email address or password isn't right."},
    {"provider_unavailable", "That way of signing in isn't available right now."},
}};

}  // namespace

AccountsError AccountsError::answered(std::string code, std::uint16_t status) {
  return AccountsError(Kind::Answered, std::move(code), status);
}
AccountsError AccountsError::unreachable() { return AccountsError(Kind::Unreachable, {}, 0); }
AccountsError AccountsError::malformed() { return AccountsError(Kind::Malformed, {}, 0); }

// The kind is tested too, so is(0, "") is false for an unreachable or malformed error.
bool AccountsError::is(std::uint16_t status, std::string_view code) const {
  return kind_ == Kind::Answered && status_ == status && code_ == code;
}

std::string AccountsError::fmt() const {
  switch (kind_) {
    case Kind::Answered:
      return "accounts service: " + std::to_string(status_) + " " + escape_for_log(code_);
    case Kind::Unreachable:
      return "accounts service: unreachable";
    case Kind::Malformed:
      break;
  }
  return "accounts service: malformed answer";
}

std::string AccountsError::user_message() const {
  // Malformed answers share this sentence with unreachable ones; only the log tells them apart.
  if (kind_ != Kind::Answered) return std::string(kCantReach);
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code_) return std::string(entry.text);
  }
  // Reached when the code is empty or not in the table. A 429 with an unknown code asks the user
  // to try later, while a bare 404 gets the general sentence.
  if (status_ == 429 || status_ >= 500) return std::string(kCantReach);
  return std::string(kSomethingWrong);
}

std::ostream& operator<<(std::ostream& out, const AccountsError& error) { return out << error.fmt(); }

std::string escape_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Doubling the backslash keeps the output unambiguous: a real line break becomes \x0a, while
    // those four characters sent as text become \\x0a.
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out += c;
    } else {
      out += "\\x";
      // High half first: 0xC3 gives c, then 3. The unsigned byte keeps both indexes within 0 to
      // 15.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace launcher_core::accounts
