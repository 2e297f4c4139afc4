/*
 * Sets and reads the process's application id, converting between UTF-8 and wide text.
 */
#include "platform/app_id.h"

#include <shobjidl.h>

#include "platform/error.h"
#include "platform/windows/win_util.h"

namespace platform {

std::string set_application_id(std::string_view id) {
  const std::optional<std::wstring> wide = windows::to_wide(id);
  if (!wide) return "the application id is not UTF-8";
  const HRESULT result = SetCurrentProcessExplicitAppUserModelID(wide->c_str());
  // For an HRESULT made from a system error, the low 16 bits are that error: 0x80070057 gives 87.
  if (FAILED(result)) return error_text(static_cast<int>(result & 0xFFFF));
  return {};
}

std::string application_id() {
  PWSTR id = nullptr;
  if (FAILED(GetCurrentProcessExplicitAppUserModelID(&id)) || id == nullptr) return {};
  std::string text = windows::to_utf8(id);
  CoTaskMemFree(id);
  return text;
}

}  // namespace platform
