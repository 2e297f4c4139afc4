#pragma once
// The one error of the accounts protocol, its log display and the sentence the
// user is shown for it.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/common/expected.h"

namespace launcher_core::accounts {

class AccountsError {
 public:
  enum class Kind : std::uint8_t {
    Answered = 0,     // the server answered with a status outside 200 to 299
    Unreachable = 1,  // no usable answer: not sent, no connection, time-out, read failure, bare 5xx
    Malformed = 2,    // an answer came but cannot be used
  };

  // `code` is the server's error code, empty when the body was not a failure record.
  static AccountsError answered(std::string code, std::uint16_t status);
  static AccountsError unreachable();
  static AccountsError malformed();

  Kind kind() const { return kind_; }
  bool is_answered() const { return kind_ == Kind::Answered; }
  // Only meaningful for Answered; empty and 0 otherwise.
  const std::string& code() const { return code_; }
  std::uint16_t status() const { return status_; }
  // True for Answered with exactly this status and code.
  bool is(std::uint16_t status, std::string_view code) const;

  // The text for log lines: "accounts service: 401 invalid_session",
  // "accounts service: unreachable", "accounts service: malformed answer".
  // The server's code is escaped so that it cannot forge log lines.
  std::string fmt() const;

  // The one sentence the user sees for this error; never the server's text.
  std::string user_message() const;

  bool operator==(const AccountsError&) const = default;

 private:
  AccountsError(Kind kind, std::string code, std::uint16_t status)
      : kind_(kind), code_(std::move(code)), status_(status) {}

  Kind kind_;
  std::string code_;
  std::uint16_t status_ = 0;
};

std::ostream& operator<<(std::ostream& out, const AccountsError& error);

template <class T>
using AccountsResult = Expected<T, AccountsError>;

// Text from a server made safe for a log line: bytes outside 0x20 to 0x7E and
// the backslash are written as \xNN (the backslash as \\).
std::string escape_for_log(std::string_view text);

}  // namespace launcher_core::accounts
