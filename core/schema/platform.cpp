#include "core/schema/platform.h"

namespace launcher_core {

std::string_view platform_name(Platform platform) {
  switch (platform) {
    case Platform::DarwinUniversal: return "darwin-universal";
    case Platform::DarwinArm64: return "darwin-arm64";
    case Platform::DarwinX64: return "darwin-x64";
    case Platform::Win32X64: return "win32-x64";
    case Platform::Win32Arm64: return "win32-arm64";
    case Platform::LinuxX64: return "linux-x64";
    case Platform::LinuxArm64: return "linux-arm64";
  }
  return "win32-x64";  // not reached: every value is listed
}

PlatformFamily platform_family(Platform platform) {
  switch (platform) {
    case Platform::DarwinUniversal:
    case Platform::DarwinArm64:
    case Platform::DarwinX64: return PlatformFamily::Darwin;
    case Platform::Win32X64:
    case Platform::Win32Arm64: return PlatformFamily::Win32;
    case Platform::LinuxX64:
    case Platform::LinuxArm64: return PlatformFamily::Linux;
  }
  return PlatformFamily::Win32;
}

std::optional<Platform> platform_from_name(std::string_view name) {
  for (const Platform platform : all_platforms)
    if (platform_name(platform) == name) return platform;
  return std::nullopt;
}

}  // namespace launcher_core
