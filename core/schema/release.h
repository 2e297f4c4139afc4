#pragma once
// The release document: one build of one game (or of the launcher) for one
// channel and platform, its JSON reader and compact writer, and its rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/expected.h"
#include "core/common/parallel.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/schema/platform.h"
#include "core/schema/timestamp.h"

namespace launcher_core {

// "{quoted} is not a lowercase hex SHA-256" unless the text is 64 of 0-9, a-f.
Expected<void, std::string> check_sha256_hex(std::string_view text);

// --- the records --------------------------------------------------------------------

struct Launch {
  std::string path;               // release path of what is started
  std::vector<std::string> args;  // passed in order
  bool operator==(const Launch&) const = default;
};

struct ReleaseFile {
  std::string path;    // release path inside the version folder
  std::string sha256;  // 64 lowercase hex digits
  std::uint64_t size = 0;
  bool executable = false;  // run as a program (not needed on win32)
  bool operator==(const ReleaseFile&) const = default;
};

struct Release {
  std::uint32_t schema = 0;  // 1
  std::string kind;          // "release"
  std::string game;
  std::string channel;
  Platform platform = Platform::Win32X64;
  std::string version;
  Timestamp published_at;  // publishedAt; keeps its text
  std::optional<std::string> source;
  Launch launch;
  std::vector<ReleaseFile> files;
  bool operator==(const Release&) const = default;
};

// Record readers ("struct Release", "struct Launch", "struct ReleaseFile").
json::ReadResult<void> read_value(json::Reader& reader, Launch& out);
json::ReadResult<void> read_value(json::Reader& reader, ReleaseFile& out);
json::ReadResult<void> read_value(json::Reader& reader, Release& out);
// A release that is a document of its own: the whole text is one value.
json::ReadResult<Release> parse_release(std::string_view text);

// The compact JSON text: keys schema, kind, game, channel, platform, version,
// publishedAt, source (only when present), launch {path, args}, files
// [{path, sha256, size, executable (only when true)}]. The same release
// always gives the same text.
std::string write_release(const Release& release);
// The same members into a writer of the caller's (pretty inside state.json).
void write_release(json::Writer& writer, const Release& release);

// Files per piece of work in the parallel forms below. A release of no more
// files is worked on the calling thread alone, as the plain forms do: small
// releases are many and each already has a thread of its own.
inline constexpr std::size_t release_chunk_files = 4096;

// The compact text of write_release, handed to `sink` in order in pieces;
// the files' entries of a large release are written on the threads of
// `parallel`, a piece of `chunk_files` files each. The sink is called by
// one thread at a time, though not always by the caller's.
void write_release(const Release& release, const Parallel& parallel, const json::Writer::Sink& sink,
                   std::size_t chunk_files = release_chunk_files);

inline constexpr std::size_t max_release_files = 100'000;
inline constexpr std::uint64_t max_release_file_size = std::uint64_t{1} << 52;

// Holds when every rule holds; else the error is the sentence of the first
// broken rule.
Expected<void, std::string> validate_release(const Release& release);
// The same verdict and sentence, the checks of each file and of the set of
// files spread over `parallel` for a release of more than `chunk_files`.
Expected<void, std::string> validate_release(const Release& release, const Parallel& parallel,
                                             std::size_t chunk_files = release_chunk_files);

}  // namespace launcher_core
