#pragma once
// Owner-only access for the files and folders the launcher keeps per user:
// the current user and the system itself, no one else.
#include <optional>
#include <string>
#include <system_error>

#include "platform/windows/win_util.h"

namespace platform::windows {

// The current user's SID in its text form ("S-1-5-21-...").
std::optional<std::wstring> current_user_sid();

// Security attributes (never inherited by child processes) whose protected
// DACL gives full access to the current user and to SYSTEM only; for a folder
// the entries are inherited by everything made inside it. When the user
// cannot be determined, the attributes carry no descriptor (the default).
class PrivateAccess {
 public:
  enum class For { File, Folder };
  explicit PrivateAccess(For target);
  ~PrivateAccess();
  PrivateAccess(const PrivateAccess&) = delete;
  PrivateAccess& operator=(const PrivateAccess&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Whether the object open as `handle` (with READ_CONTROL) belongs to the
// current user and no one but that user, SYSTEM and the administrators may
// reach it. Permission denied when not; the system's error when it cannot be
// told.
std::error_code check_private_to_user(HANDLE handle);

}  // namespace platform::windows
