#pragma once
// The target platforms that a release or a native game names.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace launcher_core {

enum class Platform : std::uint8_t {
  DarwinUniversal = 0,
  DarwinArm64 = 1,
  DarwinX64 = 2,
  Win32X64 = 3,
  Win32Arm64 = 4,
  LinuxX64 = 5,
  LinuxArm64 = 6,
};

enum class PlatformFamily : std::uint8_t { Darwin, Win32, Linux };

// Every platform in table order (the order an unlisted-name error lists them).
inline constexpr std::array<Platform, 7> all_platforms = {
    Platform::DarwinUniversal, Platform::DarwinArm64, Platform::DarwinX64, Platform::Win32X64,
    Platform::Win32Arm64,      Platform::LinuxX64,    Platform::LinuxArm64,
};

// The platform this launcher asks releases for.
inline constexpr Platform launcher_platform = Platform::Win32X64;

// The wire name ("win32-x64"), also the display form in sentences and paths.
std::string_view platform_name(Platform platform);

PlatformFamily platform_family(Platform platform);

// The platform whose wire name is exactly the text (letter case counts), or
// none; the JSON readers turn none into their unlisted-name error.
std::optional<Platform> platform_from_name(std::string_view name);

}  // namespace launcher_core
