/*
 * Builds and checks access rules that keep files to the current user. PrivateAccess puts the
 * user's SID into a security descriptor for use when something is created, and
 * check_private_to_user reads the owner and access list of an open handle and compares them with
 * that same user. Both start from the SID in the process token.
 */
#include "platform/windows/security.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace platform::windows {
namespace {

// The token's user as a copy of its SID bytes.
std::optional<std::vector<unsigned char>> user_sid_bytes() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // The first call has no buffer and is expected to fail; it only reports the size that the second
  // call needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool got = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!got) return std::nullopt;
  // The SID lies inside buffer, which dies with this function, hence the copy.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const DWORD length = GetLengthSid(sid);
  std::vector<unsigned char> copy(length);
  if (!CopySid(length, copy.data(), sid)) return std::nullopt;
  return copy;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

}  // namespace

std::optional<std::wstring> current_user_sid() {
  auto sid = user_sid_bytes();
  if (!sid) return std::nullopt;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid->data(), &text)) return std::nullopt;
  std::wstring result(text);
  LocalFree(text);
  return result;
}

PrivateAccess::PrivateAccess(For target) {
  attributes_.nLength = sizeof attributes_;
  attributes_.bInheritHandle = FALSE;
  const auto user = current_user_sid();
  if (!user) return;
  const wchar_t* inherit = target == For::Folder ? L"OICI" : L"";
  // For a file and user S-1-5-21-7 this gives D:P(A;;FA;;;SY)(A;;FA;;;S-1-5-21-7). P blocks
  // entries inherited from the parent folder, FA is full access, SY is SYSTEM, and OICI passes an
  // entry on to files and subfolders.
  const std::wstring sddl = std::wstring(L"D:P(A;") + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;" + *user + L")";
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
    attributes_.lpSecurityDescriptor = descriptor_;
  }
}

PrivateAccess::~PrivateAccess() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

// The owner is checked first, then the access list entry by entry; the first failure stops the
// loop and becomes the verdict.
std::error_code check_private_to_user(HANDLE handle) {
  const auto user = user_sid_bytes();
  if (!user) return last_error();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // GetSecurityInfo returns its status instead of setting the last error. owner and dacl point
  // into descriptor, so it is freed only after the checks.
  const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return make_error(status);
  std::error_code verdict;
  auto* own = const_cast<unsigned char*>(user->data());
  if (owner == nullptr || !EqualSid(owner, own) || dacl == nullptr) {
    // No DACL at all means everyone may do everything.
    verdict = std::make_error_code(std::errc::permission_denied);
  } else {
    for (DWORD index = 0; index < dacl->AceCount && !verdict; ++index) {
      void* entry = nullptr;
      if (!GetAce(dacl, index, &entry)) {
        verdict = last_error();
        break;
      }
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      // An inherit-only entry applies to children, not to this object itself.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
      if (EqualSid(sid, own) || is_well_known(sid, WinLocalSystemSid) ||
          is_well_known(sid, WinBuiltinAdministratorsSid) || is_well_known(sid, WinCreatorOwnerSid) ||
          is_well_known(sid, WinCreatorOwnerRightsSid)) {
        continue;
      }
      verdict = std::make_error_code(std::errc::permission_denied);
    }
  }
  LocalFree(descriptor);
  return verdict;
}

}  // namespace platform::windows
