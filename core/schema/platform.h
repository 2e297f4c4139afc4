#pragma once
// The target platforms that a release or a native game names.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "core/json/reader.h"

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

// A platform from a JSON string holding its wire name, or from an object with
// one member whose key is the wire name and whose value is null.
json::ReadResult<Platform> read_platform(json::Reader& reader);

// A Platform field of a record table (core/json/record.h); a
// std::vector<Platform> field reads through this as well.
json::ReadResult<void> read_value(json::Reader& reader, Platform& out);

}  // namespace launcher_core
