#include "platform/full_path.h"

#include "platform/windows/full_path_name.h"
#include "platform/windows/win_util.h"

namespace platform {

namespace windows {

std::wstring full_path_name(const std::wstring& path, std::error_code& error) {
  error.clear();
  if (path.empty() || path.find(L'\0') != std::wstring::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      error = last_error();
      return {};
    }
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size asked for, terminator included
  }
}

}  // namespace windows

// Windows names the executables of the process list by the path they were
// started from, so the system's full-path function is the matching form.
std::optional<std::string> full_path(const std::string& path) {
  const std::optional<std::wstring> wide = windows::to_wide(path);
  if (!wide || wide->empty()) return std::nullopt;
  std::error_code error;
  const std::wstring full = windows::full_path_name(*wide, error);
  if (error || full.empty()) return std::nullopt;
  return windows::to_utf8(full);
}

}  // namespace platform
