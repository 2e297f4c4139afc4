// Throughput of the document primitives: file hashing, the release path
// rules over a release of 100,000 files, and URL joins against a root.
//
//   bench_primitives [folder for the 1 GiB scratch file, default: the temp folder]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hash/hash.h"
#include "core/schema/release_path.h"
#include "core/url/url.h"

using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void bench_hash_file(const std::filesystem::path& folder) {
  const auto path = folder / "olvane-bench-hash.bin";
  {
    // The enclosing block closes the stream, so all 1024 blocks of 1 MiB are handed to the system
    // before the file is hashed.
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  (void)launcher_core::hash_file(path);  // warm the page cache
  const auto start = Clock::now();
  const auto hashed = launcher_core::hash_file(path);
  // The time is taken before the file is removed, which keeps the deletion out of the figure.
  const double took = seconds_since(start);
  std::filesystem::remove(path);
  // 1 GiB is 1073.741824 decimal megabytes, so 0.5 s prints as 2147 MB/s. The start of the hash,
  // or the error, is printed beside it.
  std::printf("hash_file 1 GiB: %.3f s, %.0f MB/s (%s)\n", took, 1073.741824 / took,
              hashed ? hashed->substr(0, 16).c_str() : hashed.error().message().c_str());
}

// Times two checks over the same paths: one call per path, then one call for the whole set. The
// paths are built before the clock starts; the running index makes each one distinct, and the
// escaped bytes are UTF-8 for a non-ASCII letter.
void bench_release_paths() {
  std::vector<std::string> paths;
  paths.reserve(100000);
  for (int i = 0; i < 100000; ++i)
    paths.push_back("data/level-" + std::to_string(i % 97) + "/Textures \xc3\xa9t\xc3\xa9/asset-" + std::to_string(i) +
                    ".pak");
  auto start = Clock::now();
  std::size_t refused = 0;
  for (const auto& path : paths) refused += launcher_core::check_release_path(path) ? 0 : 1;
  const double each = seconds_since(start);
  // Restarting the clock keeps the two figures separate.
  start = Clock::now();
  const auto clash = launcher_core::check_release_file_set(paths);
  const double set = seconds_since(start);
  // Despite its name, clash is true when the set passes, and otherwise carries the error text.
  std::printf("check_release_path x100000: %.3f s (%zu refused); check_release_file_set: %.3f s (%s)\n", each, refused,
              set, clash ? "holds" : clash.error().c_str());
}

// The root is parsed once, outside the timing, but building each relative path is part of what is
// timed.
void bench_url_joins() {
  const auto root = launcher_core::parse_url("https://releases.olvane.com/launcher/");
  const auto start = Clock::now();
  std::size_t length = 0;
  for (int i = 0; i < 100000; ++i) {
    const auto joined = launcher_core::join_url(*root, "objects/ab/" + std::to_string(i) +
                                                           "abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // Adding up the lengths uses every result, and a failed join adds nothing, so failures show as
    // a smaller byte total.
    length += joined ? joined->href().size() : 0;
  }
  std::printf("join_url x100000: %.3f s (%zu bytes)\n", seconds_since(start), length);
}

}  // namespace

int main(int argc, char** argv) {
  // The folder only matters to the hash benchmark; the other two work in memory.
  const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  bench_hash_file(folder);
  bench_release_paths();
  bench_url_joins();
}
