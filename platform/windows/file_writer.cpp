/*
 * Writes a file through a Windows handle stored as an integer in handle_, with a negative value
 * meaning closed. open sets the starting position, write_all advances it until the buffer is used
 * up, and flush_to_disk pushes the system's cached data to the device.
 */
#include "platform/file_writer.h"

#include <utility>

#include "platform/windows/win_util.h"

namespace platform {

FileWriter FileWriter::open(const std::filesystem::path& path, Mode mode, std::error_code& error) {
  const std::wstring name = windows::system_path(path);
  // Others may read, rename or delete the file while it is open, but opening it for writing fails.
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              mode == Mode::Append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::last_error();
    return FileWriter();
  }
  // A new handle starts at offset 0, so without this move appended bytes would overwrite the
  // beginning.
  if (mode == Mode::Append) {
    LARGE_INTEGER nowhere{};
    if (!SetFilePointerEx(handle, nowhere, nullptr, FILE_END)) {
      error = windows::last_error();
      CloseHandle(handle);
      return FileWriter();
    }
  }
  error.clear();
  return FileWriter(windows::handle_to_int(handle));
}

std::error_code FileWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so each call is capped at 1 GiB: 2.5 GiB goes out as 1, 1
    // and 0.5 if every call writes in full.
    const DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD wrote = 0;
    if (!WriteFile(windows::int_to_handle(handle_), bytes.data(), want, &wrote, nullptr)) return windows::last_error();
    if (wrote == 0) return std::make_error_code(std::errc::no_space_on_device);
    bytes.remove_prefix(wrote);
  }
  return {};
}

std::error_code FileWriter::set_direct(bool on) {
  // Unbuffered writes are a property of the handle, chosen when it is
  // opened: an open writer keeps the system's cache.
  if (!on) return {};
  return std::make_error_code(std::errc::not_supported);
}

std::error_code FileWriter::flush_to_disk() {
  if (!FlushFileBuffers(windows::int_to_handle(handle_))) return windows::last_error();
  return {};
}

std::error_code FileWriter::close() {
  if (handle_ < 0) return {};
  // Cleared before closing, so a repeated close returns success without touching the old handle.
  const HANDLE handle = windows::int_to_handle(std::exchange(handle_, -1));
  if (!CloseHandle(handle)) return windows::last_error();
  return {};
}

}  // namespace platform
