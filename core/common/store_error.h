#pragma once
// The one error of the release-host client, the download and the installer:
// a sentence shown to the user word for word, and what kind of failure it was.
#include <cstdint>
#include <ostream>
#include <string>

#include "core/common/expected.h"

namespace launcher_core {

enum class StoreErrorKind : std::uint8_t {
  Untrusted = 0,  // not a signed document, or no trusted key signed it
  Refused = 1,    // an answer or an input that is not acceptable
  Network = 2,    // no answer, a failed read, an unexpected status, a time-out
  Integrity = 3,  // downloaded content does not match its release
  Files = 4,      // the local file system failed, or too little disk space
  Busy = 5,       // the game already has an operation in flight
  Older = 6,      // the offered build is older than the installed one
  Cancelled = 7,  // the operation's cancellation token fired
};

struct StoreError {
  std::string message;
  StoreErrorKind kind;

  StoreError(std::string message_text, StoreErrorKind error_kind)
      : message(std::move(message_text)), kind(error_kind) {}

  static StoreError cancelled() { return StoreError("Cancelled", StoreErrorKind::Cancelled); }

  // The display of an error is its message and nothing else.
  const std::string& fmt() const { return message; }
  bool operator==(const StoreError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StoreError& error);

template <class T>
using StoreResult = Expected<T, StoreError>;

}  // namespace launcher_core
