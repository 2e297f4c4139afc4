#include "platform/free_space.h"

#include <string>

#include "platform/windows/win_util.h"

namespace platform {

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
  const std::wstring full = windows::system_path(path);
  // The volume that holds the path, which may be a folder mounted inside
  // another volume.
  std::wstring volume(full.size() + MAX_PATH, L'\0');
  if (!GetVolumePathNameW(full.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return std::nullopt;
  volume.resize(wcslen(volume.c_str()));
  // The path must exist, as on other systems.
  if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(volume.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

}  // namespace platform
