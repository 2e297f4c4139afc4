#pragma once
// Helpers shared by the Windows implementations of the platform layer: text
// conversion at the UTF-8/UTF-16 edge, system error codes, long paths and the
// storage of handles in the headers' int fields.
// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::windows {

// UTF-8 to UTF-16; nothing when the text is not valid UTF-8 (overlong forms
// and encoded surrogates included).
std::optional<std::wstring> to_wide(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// The error category of GetLastError codes: messages from the system (with a
// numeric fallback), and conditions that compare equal to the std::errc
// values callers test for (missing file, no space, time-out...).
const std::error_category& system_error_category();
std::error_code make_error(DWORD code);
inline std::error_code last_error() { return make_error(GetLastError()); }
// The Winsock error of the last call as an error code of the same category.
std::error_code last_socket_error();

// A path for the wide-character file functions: made absolute by
// GetFullPathNameW and given the \\?\ prefix when it is too long for the
// classic limit (or kept as is when it already has a prefix).
std::wstring system_path(const std::filesystem::path& path);

// Kernel handles carry only 32 significant bits (so that 32-bit and 64-bit
// processes can share them), which lets the headers keep them in an int:
// truncation and sign extension are lossless. INVALID_HANDLE_VALUE becomes -1.
inline int handle_to_int(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}
inline HANDLE int_to_handle(int value) {
  if (value < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

// True when the program runs under Wine rather than Windows.
bool running_under_wine();

}  // namespace platform::windows
