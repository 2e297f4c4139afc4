/*
 * Converts a Platform to its family and wire name, and reads one back from JSON through the same
 * name table.
 */
#include "core/schema/platform.h"

#include "core/json/record.h"

namespace launcher_core {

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
  // Reached only by a value outside the enumerators, such as a cast 7, for which platform_name
  // likewise gives win32-x64.
  return PlatformFamily::Win32;
}

namespace {

// Order must match both the enumerator values and all_platforms: "win32-x64" sits at 3, so
// Win32X64 (3) finds it and read_platform maps index 3 back.
constexpr std::array<std::string_view, 7> wire_names = {
    "darwin-universal", "darwin-arm64", "darwin-x64", "win32-x64", "win32-arm64", "linux-x64", "linux-arm64",
};

}  // namespace

std::string_view platform_name(Platform platform) {
  const auto index = static_cast<std::size_t>(platform);
  return index < wire_names.size() ? wire_names[index] : std::string_view("win32-x64");
}

json::ReadResult<Platform> read_platform(json::Reader& reader) {
  auto index = json::read_variant(reader, wire_names);
  if (!index) return unexpected(index.error());
  return all_platforms[*index];
}

json::ReadResult<void> read_value(json::Reader& reader, Platform& out) {
  auto platform = read_platform(reader);
  if (!platform) return unexpected(platform.error());
  // Assigned only on success, so a failed read leaves out unchanged.
  out = *platform;
  return {};
}

}  // namespace launcher_core
