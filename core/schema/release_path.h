#pragma once
// Release paths: the relative, "/"-separated names of a release's files.
// They come from the release host, so they must name a file that every
// supported system can create and never reach outside their folder.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/expected.h"
#include "core/common/parallel.h"
#include "core/common/store_error.h"

namespace launcher_core {

inline constexpr std::size_t max_release_path_length = 1024;  // UTF-16 code units
inline constexpr std::size_t max_release_segment_length = 255;

// Holds for an allowed release path; else the error is the reason it is
// refused ("has an empty segment"), without the path itself.
Expected<void, std::string> check_release_path(std::string_view path);

// The absolute location of a release path inside `root`, or a Refused error
// "Release path {quoted path} {reason}".
StoreResult<std::filesystem::path> place_release_path(const std::filesystem::path& root, std::string_view path);

// "{path} appears twice (letter case is ignored)" or "{lower-case path} is
// both a file and a folder" for a release whose file paths collide.
Expected<void, std::string> check_release_file_set(std::span<const std::string_view> paths);
Expected<void, std::string> check_release_file_set(std::span<const std::string> paths);
// The same sentence, naming the same path, with the work spread over
// `parallel` in pieces of `chunk_paths` paths; no more paths than that are
// checked on the calling thread alone.
Expected<void, std::string> check_release_file_set(std::span<const std::string_view> paths, const Parallel& parallel,
                                                   std::size_t chunk_paths);

}  // namespace launcher_core
