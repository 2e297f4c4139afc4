/*
 * Converts text between UTF-8 and UTF-16, turns Win32 and Winsock codes into std::error_code, and
 * prepares paths for the wide file functions. Both kinds of code share one category, since their
 * numbers do not overlap, and that category maps them to portable conditions, so callers can
 * compare with std::errc values. The text and path helpers ask the system for the needed length
 * first and then fill a buffer of that size.
 */
#include "platform/windows/win_util.h"

#include <climits>

#include "platform/error.h"

namespace platform::windows {

// Empty text returns early because MultiByteToWideChar treats a length of 0 as an error. Text
// longer than INT_MAX bytes gives nothing, just like ill-formed text.
std::optional<std::wstring> to_wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) != needed) {
    return std::nullopt;
  }
  return wide;
}

// Text longer than INT_MAX units gives an empty string, which the caller cannot tell from empty
// input.
std::string to_utf8(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate turns into U+FFFD.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

namespace {

// The zero value std::errc() stands for "no portable match". A code added here changes what every
// comparison with that std::errc value sees.
std::errc condition_of(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND:
      return std::errc::no_such_file_or_directory;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD:
    case WSAEACCES:
      return std::errc::permission_denied;
    case ERROR_LOCK_VIOLATION:
      return std::errc::no_lock_available;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::errc::file_exists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::errc::no_space_on_device;
    case ERROR_DIR_NOT_EMPTY:
      return std::errc::directory_not_empty;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::errc::not_enough_memory;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NO_UNICODE_TRANSLATION:
    case WSAEINVAL:
      return std::errc::invalid_argument;
    case ERROR_INVALID_HANDLE:
    case WSAEBADF:
      return std::errc::bad_file_descriptor;
    case ERROR_DIRECTORY:
      return std::errc::not_a_directory;
    case ERROR_FILENAME_EXCED_RANGE:
      return std::errc::filename_too_long;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return std::errc::not_supported;
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE:
      return std::errc::too_many_files_open;
    case ERROR_NOT_SAME_DEVICE:
      return std::errc::cross_device_link;
    case ERROR_TOO_MANY_LINKS:
      return std::errc::too_many_links;
    case ERROR_WRITE_PROTECT:
      return std::errc::read_only_file_system;
    case ERROR_BUSY:
      return std::errc::device_or_resource_busy;
    case ERROR_OPERATION_ABORTED:
      return std::errc::operation_canceled;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
    case WSAETIMEDOUT:
      return std::errc::timed_out;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case WSAESHUTDOWN:
      return std::errc::broken_pipe;
    case WSAEINTR:
      return std::errc::interrupted;
    case WSAEWOULDBLOCK:
      return std::errc::operation_would_block;
    case WSAECONNREFUSED:
      return std::errc::connection_refused;
    case WSAECONNRESET:
      return std::errc::connection_reset;
    case WSAECONNABORTED:
      return std::errc::connection_aborted;
    case WSAEADDRINUSE:
      return std::errc::address_in_use;
    case WSAEADDRNOTAVAIL:
      return std::errc::address_not_available;
    case WSAENOTCONN:
      return std::errc::not_connected;
    case WSAENOTSOCK:
      return std::errc::not_a_socket;
    case WSAENETUNREACH:
      return std::errc::network_unreachable;
    case WSAEHOSTUNREACH:
      return std::errc::host_unreachable;
    case WSAENOBUFS:
      return std::errc::no_buffer_space;
    default:
      return std::errc();
  }
}

class SystemErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override { return error_text(code); }
  // ERROR_PATH_NOT_FOUND thus compares equal to no_such_file_or_directory. A code without a match
  // keeps its number in this category and equals no std::errc value.
  std::error_condition default_error_condition(int code) const noexcept override {
    const std::errc condition = condition_of(code);
    if (condition == std::errc()) return {code, *this};
    return std::make_error_condition(condition);
  }
};

}  // namespace

// One instance for the whole process: error codes compare their categories by address.
const std::error_category& system_error_category() {
  static const SystemErrorCategory category;
  return category;
}

std::error_code make_error(DWORD code) { return {static_cast<int>(code), system_error_category()}; }

std::error_code last_socket_error() { return make_error(static_cast<DWORD>(WSAGetLastError())); }

std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0) return given;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return given;  // the call that uses it reports the fault
    // On success the length leaves out the terminator; when the buffer is too small it includes
    // it. A result of 300 characters first returns 301, the buffer grows to 301, and the second
    // call returns 300, which is less. The loop covers a current folder that changes between the
    // calls.
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  // Folders are limited to MAX_PATH - 12 characters without the prefix.
  if (full.size() < MAX_PATH - 12) return full;
  // With MAX_PATH at 260 the bound is 248: 247 characters go back plain, 248 get the prefix. A
  // network path swaps its two leading backslashes for the UNC form, so \\server\share becomes
  // \\?\UNC\server\share.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Wine's ntdll exports wine_get_version and the one of Windows does not. The answer cannot change
// while the process runs, so it is looked up once.
bool running_under_wine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace platform::windows
