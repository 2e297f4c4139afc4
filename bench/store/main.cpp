// Install, repair of damaged files and update of a large release from nginx
// on 127.0.0.1, each against the fastest baseline of standard tools doing the
// same work on the same files in the same run, with and without a sync after
// them; the install's rate against the physical limits measured in the same
// run (loopback, SHA-256 on 4 cores, direct disk write); the installer's
// peak memory; and the 1-minute load average next to every figure.
//
//   bench_store [--work DIR] [--scale F] [--runs N]
//
// --work: the folder that holds the data set (default: $TMPDIR or /tmp);
// --scale: multiplies every file size (default 1: about 4 GiB in 200 files);
// --runs: timed runs of each side, in rounds whose side order moves on by one
// side every round (default 5); the medians are the figures, printed with the
// fastest and slowest run.
//
// The installer side runs in a process of its own (this program started
// again with --child), so that its I/O counters and peak memory are its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_common.h"
#include "core/hash/hash.h"
#include "core/installer/installer.h"
#include "core/schema/release.h"
#include "core/store/store.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace olvane_bench;
using launcher_core::Release;
using launcher_core::ReleaseFile;

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
// One name ties the pieces together: the releases are made for this game, the repair branch locks
// it, and installed_version looks under it in the games folder.
constexpr const char* kGame = "bench";

// ---- the data set ----------------------------------------------------------------

struct PlannedFile {
  // Relative to the install root and always with at least one folder in it. hash_copy_command
  // needs that slash to work out the folder it has to make.
  std::string path;
  std::uint64_t size = 0;
};

// 200 files from 4 KiB to 512 MiB, about 4 GiB in all, sizes a little off
// the powers of two, in a shuffled order.
std::vector<PlannedFile> plan_files(double scale) {
  // Pairs of nominal size and file count. The counts add up to 200, and the three largest classes
  // hold about three quarters of the bytes, so large files decide the throughput while the many
  // small ones exercise the per-file cost.
  const std::pair<std::uint64_t, int> classes[] = {
      {512 * MiB, 3}, {256 * MiB, 4}, {128 * MiB, 5}, {64 * MiB, 7},  {32 * MiB, 8},   {16 * MiB, 10},
      {8 * MiB, 10},  {4 * MiB, 12},  {2 * MiB, 12},  {1 * MiB, 16},  {512 * KiB, 16}, {256 * KiB, 16},
      {128 * KiB, 16}, {64 * KiB, 16}, {32 * KiB, 16}, {16 * KiB, 16}, {8 * KiB, 10},   {4 * KiB, 7}};
  std::vector<std::uint64_t> sizes;
  for (const auto& [size, count] : classes) {
    for (int i = 0; i < count; ++i) {
      // Up to 1/16 less, never a round number.
      const std::uint64_t off = (static_cast<std::uint64_t>(i) * 7919 * 4099) % (size / 16) | 1;
      // The offset is taken off before scaling. The first file of a class (i = 0) loses exactly 1
      // byte, so a 4 KiB file becomes 4095. For i = 1 in that class, 32459981 modulo 256 is 205,
      // which gives 3891 bytes.
      const auto scaled = static_cast<std::uint64_t>(static_cast<double>(size - off) * scale);
      // A very small scale could round a size down to 0. The floor of one byte keeps every planned
      // file non-empty.
      sizes.push_back(std::max<std::uint64_t>(scaled, 1));
    }
  }
  FastRandom shuffle(42);
  // A Fisher-Yates shuffle from a fixed seed. The number of draws does not depend on the scale, so
  // every call puts the same size classes at the same indices. The driver relies on this when it
  // picks the damaged and the changed files by index.
  for (std::size_t i = sizes.size() - 1; i > 0; --i) std::swap(sizes[i], sizes[shuffle.next() % (i + 1)]);
  std::vector<PlannedFile> files;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    char path[64];
    // The index goes into the name, which keeps the paths distinct, and its remainder by 8 chooses
    // the folder: index 13 becomes data/pack-5/file-013.pak.
    std::snprintf(path, sizeof path, "data/pack-%zu/file-%03zu.pak", i % 8, i);
    files.push_back({path, sizes[i]});
  }
  // Only the path is replaced; the size stays the one the shuffle put first. No other path lies
  // under bin, so the paths stay distinct.
  files[0].path = "bin/bench-game";
  return files;
}

// Content-addressed layout: an object whose hash starts with ab lies at objects/ab/ followed by
// the whole hash. curl_list and measure_limits spell out the same layout in their URLs, and
// served_since counts by the /objects/ prefix, so a change here has to be made there too.
fs::path object_path(const fs::path& site, const std::string& sha256) {
  return site / "objects" / sha256.substr(0, 2) / sha256;
}

// Writes one object of pseudo-random bytes from the seed; gives its entry.
ReleaseFile write_object(const fs::path& site, const PlannedFile& planned, std::uint64_t seed) {
  // The final name is the hash, which is known only after the last byte, so the bytes first go to
  // a temporary name. Naming that after the seed keeps parallel writers apart, because each object
  // of a batch has a seed of its own.
  const fs::path temp = site / "tmp" / (std::to_string(seed) + ".part");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + temp.string());
  FastRandom random(seed);
  launcher_core::Sha256 hash;
  std::vector<std::uint8_t> buffer(MiB);
  std::uint64_t left = planned.size;
  while (left > 0) {
    // At most 1 MiB is generated, hashed and written at a time, so memory use does not grow with
    // the file size. The last block is whatever is left.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    random.fill(std::span<std::uint8_t>(buffer.data(), n));
    hash.update(buffer.data(), n);
    std::size_t done = 0;
    // write may take fewer bytes than it was given. The loop carries on from where it stopped;
    // otherwise the file would no longer match the hash, which has already taken in the whole
    // block.
    while (done < n) {
      const ssize_t wrote = ::write(fd, buffer.data() + done, n - done);
      if (wrote <= 0) throw std::runtime_error("cannot write " + temp.string());
      done += static_cast<std::size_t>(wrote);
    }
    left -= n;
  }
  ::close(fd);
  ReleaseFile file;
  file.path = planned.path;
  file.size = planned.size;
  file.sha256 = hash.hex();
  const fs::path target = object_path(site, file.sha256);
  fs::create_directories(target.parent_path());
  // Both names are under the site folder, so this is a rename within the data set rather than a
  // copy, and an object appears under its hash only once it is complete.
  fs::rename(temp, target);
  return file;
}

// Writes the objects of the planned files (seeds base + index) on several
// threads; gives the entries in the same order.
std::vector<ReleaseFile> write_objects(const fs::path& site, const std::vector<PlannedFile>& planned,
                                       const std::vector<std::size_t>& indices, std::uint64_t seed_base) {
  // Made on every call, because the temporary files of write_object go there. The driver removes
  // the folder only after the last batch has been written.
  fs::create_directories(site / "tmp");
  // Sized before the threads start. Each thread then assigns only the slots whose index it drew,
  // so the vector needs no lock and keeps the order of the indices whichever thread finishes
  // first.
  std::vector<ReleaseFile> out(indices.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into one
  // thread and caps large machines at eight.
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      // An exception that left a thread's function would end the whole process, so it is caught
      // here and turned into a flag. The other threads go on drawing indices, and the error is
      // raised only after all of them are joined.
      try {
        for (std::size_t i = next++; i < indices.size(); i = next++) {
          // The seed is built from the file's index in the plan, not from its position in this
          // batch. With a base of 2,000,000, planned file 27 gets seed 2,000,027 even when it is
          // the second entry of the batch.
          out[i] = write_object(site, planned[indices[i]], seed_base + indices[i]);
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        failed = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  if (failed) throw std::runtime_error("the data set could not be written");
  return out;
}

std::uint64_t total_size(const std::vector<ReleaseFile>& files) {
  std::uint64_t sum = 0;
  for (const auto& file : files) sum += file.size;
  return sum;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ---- the installer in a process of its own ---------------------------------------

struct ChildResult {
  // False until the result file says otherwise, so a child that reported nothing counts as failed.
  // Apart from the process record, the fields here are filled from the key and value lines that
  // child_main writes.
  bool ok = false;
  std::string error;
  double seconds = 0;             // the operation alone, inside the process
  // VmRSS read right after the peak was reset. The memory figure is the peak minus this value, so
  // the cost of the runtime, the client and the store being there at all is left out.
  std::uint64_t idle_rss_kib = 0;  // before the operation
  std::uint64_t peak_rss_kib = 0;  // VmHWM after it
  IoCounters io;                   // during the operation
  std::uint64_t bytes_total = 0;   // last progress report
  std::uint64_t progress_calls = 0;
  ProcessResult process;           // as the driver saw it
};

// Runs one install or repair and reports it through the result file. The process returns 0 even
// when the operation failed: the outcome is in the ok line, which run_child checks, and the
// message travels in the error line.
int child_main(const std::string& mode, const std::string& url, const fs::path& release_json,
               const fs::path& games, const fs::path& result_file) {
  using namespace launcher_core;
  std::ostringstream out;
  try {
    std::ifstream in(release_json, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto release = parse_release(text.str());
    if (!release) throw std::runtime_error("release: " + release.error().text());
    Runtime runtime;  // the launcher's own sizes
    auto client = http_client("OlvaneBench/1");
    if (!client) throw std::runtime_error(client.error());
    auto store = Store::create(url, {}, *client, runtime.blocking_pool(), Store::Limits{});
    if (!store) throw std::runtime_error(store.error());
    Installer installer(games, *store, runtime.blocking_pool());

    // The callback writes to these two locals by reference. They are declared outside the
    // operation and read only after block_on has returned its result.
    InstallProgress last;
    std::uint64_t calls = 0;
    auto progress = [&last, &calls](InstallProgress p) {
      last = p;
      ++calls;
    };
    // The order matters. The peak is reset once everything is set up, then the idle memory and the
    // I/O counters are read, and the clock starts last, so neither the setup nor these readings
    // fall into the timed span.
    reset_peak_rss();
    const std::uint64_t idle = status_kib("VmRSS");
    const IoCounters before = read_io();
    const double start = now_seconds();
    // A result needs a value or an error from the start. This one is replaced in both branches
    // below.
    StoreResult<InstallState> done = unexpected(StoreError("not run", StoreErrorKind::Files));
    if (mode == "repair") {
      // The repair calls run_install directly, so the game's lock is taken here, while the other
      // branch goes through install. The lock object has to stay in scope until block_on returns,
      // which is why it has a name and lives in this block.
      auto lock = installer.lock_game(kGame, install_busy_message);
      done = block_on(runtime.executor(), installer.run_install(*release, progress, CancelToken(), true));
    } else {
      done = block_on(runtime.executor(), installer.install(*release, progress, CancelToken()));
    }
    // The clock is read before the counters, so that reading /proc is not timed.
    const double took = now_seconds() - start;
    const IoCounters after = read_io();
    // One key and value a line, with the keys that run_child looks for. The error line carries a
    // dash on success because the reader skips white space before it takes the rest of the line:
    // an empty message would make it swallow the seconds line that follows.
    out << "ok " << (done ? 1 : 0) << "\n"
        << "error " << (done ? std::string("-") : done.error().message) << "\n"
        << "seconds " << took << "\n"
        << "idle_rss_kib " << idle << "\n"
        << "peak_rss_kib " << status_kib("VmHWM") << "\n"
        << "rchar " << after.rchar - before.rchar << "\n"
        << "wchar " << after.wchar - before.wchar << "\n"
        << "read_bytes " << after.read_bytes - before.read_bytes << "\n"
        << "write_bytes " << after.write_bytes - before.write_bytes << "\n"
        << "bytes_total " << last.bytes_total << "\n"
        << "progress_calls " << calls << "\n";
  } catch (const std::exception& error) {
    out << "ok 0\nerror " << error.what() << "\n";
  }
  // Reached on success and on a caught error alike, so the driver finds a reason in the file
  // instead of having to guess it from the exit status.
  write_text(result_file, out.str());
  return 0;
}

// Downloads the objects listed in `list` ("sha256 size" lines) with
// Store::download_file, all at once: on one strand (as the installer's
// content groups run, inside the operation's task) or each on a strand of
// its own. Writes the seconds taken to the result file.
int downloads_main(const std::string& mode, const std::string& url, const fs::path& list, const fs::path& folder,
                   const fs::path& result_file) {
  using namespace launcher_core;
  std::ostringstream out;
  try {
    std::vector<std::pair<std::string, std::uint64_t>> objects;
    {
      std::ifstream in(list);
      std::string sha;
      std::uint64_t size = 0;
      while (in >> sha >> size) objects.emplace_back(sha, size);
    }
    Runtime runtime;
    auto client = http_client("OlvaneBench/1");
    if (!client) throw std::runtime_error(client.error());
    auto store = Store::create(url, {}, *client, runtime.blocking_pool(), Store::Limits{});
    if (!store) throw std::runtime_error(store.error());
    // Handlers on one strand never run at the same time, even with several io threads. Comparing
    // this with a strand for each download shows what that serialisation costs.
    const auto shared = asio::make_strand(runtime.executor());
    std::vector<std::future<StoreResult<void>>> running;
    const double start = now_seconds();
    for (const auto& [sha, size] : objects) {
      // Gives a job that is started by the co_spawn below. Each object gets a target named after
      // its hash, so the parallel downloads do not share a file.
      auto job = (*store)->download_file(sha, size, folder / (sha + ".part"), [](std::int64_t) {}, CancelToken());
      if (mode == "one-strand") {
        // With use_future the result of each coroutine arrives in a future, and an exception
        // inside it is thrown again by get.
        running.push_back(asio::co_spawn(shared, std::move(job), asio::use_future));
      } else {
        running.push_back(asio::co_spawn(asio::make_strand(runtime.executor()), std::move(job), asio::use_future));
      }
    }
    bool ok = true;
    // get stands on the left of the && on purpose. The other way round, the first failure would
    // short-circuit the rest, and the time would be taken while downloads were still running.
    for (auto& one : running) ok = one.get().has_value() && ok;
    out << "ok " << (ok ? 1 : 0) << "\nseconds " << now_seconds() - start << "\n";
  } catch (const std::exception& error) {
    out << "ok 0\nerror " << error.what() << "\n";
  }
  write_text(result_file, out.str());
  return 0;
}

// Starts this program again in child mode, waits for it and joins two views of the run: what the
// child measured inside itself, and the wall time and resource usage seen from outside. A failed
// operation throws, so it never enters the medians.
ChildResult run_child(const std::string& mode, const std::string& url, const fs::path& release_json,
                      const fs::path& games, const fs::path& work) {
  const fs::path result_file = work / "child-result.txt";
  const fs::path log = work / "child-log.txt";
  ChildResult result;
  // After the program name there must be exactly six arguments in this order, because main
  // recognises the mode by that count. Setting no_proxy to a star is the usual way to tell HTTP
  // clients to bypass a proxy named in the environment, which has no place in a loopback
  // measurement.
  result.process = run_process({self_executable().string(), "--child", mode, url, release_json.string(),
                                games.string(), result_file.string()},
                               {.output = log, .working_dir = {}, .extra_env = {{"no_proxy", "*"}}});
  std::ifstream in(result_file);
  std::string key;
  while (in >> key) {
    // The message may contain spaces, so the rest of the line is taken whole. Every other key has
    // a single number as its value.
    if (key == "error") {
      std::getline(in >> std::ws, result.error);
      continue;
    }
    // Seconds and byte counters are read through the same double. Whole numbers up to 2 to the
    // power of 53 survive that exactly, far more than the bytes of one run.
    double value = 0;
    in >> value;
    const auto whole = static_cast<std::uint64_t>(value);
    if (key == "ok") result.ok = value != 0;
    if (key == "seconds") result.seconds = value;
    if (key == "idle_rss_kib") result.idle_rss_kib = whole;
    if (key == "peak_rss_kib") result.peak_rss_kib = whole;
    if (key == "rchar") result.io.rchar = whole;
    if (key == "wchar") result.io.wchar = whole;
    if (key == "read_bytes") result.io.read_bytes = whole;
    if (key == "write_bytes") result.io.write_bytes = whole;
    if (key == "bytes_total") result.bytes_total = whole;
    if (key == "progress_calls") result.progress_calls = whole;
  }
  // The exit status and the log path go into the message because a child that crashed leaves no
  // message of its own.
  if (!result.ok) {
    throw std::runtime_error(mode + " failed: " + (result.error.empty() ? "no result" : result.error) + " (" +
                             std::to_string(result.process.status) + ", log " + log.string() + ")");
  }
  return result;
}

// The downloads child: its wall time (spawn to exit) and inner seconds.
std::pair<double, double> run_downloads(const std::string& mode, const std::string& url, const fs::path& list,
                                        const fs::path& folder, const fs::path& work) {
  // Gives the wall time first and the child's own seconds second. The diagnostic compares the
  // first with curl, since both then include starting a process and ending it.
  const fs::path result_file = work / "downloads-result.txt";
  fs::create_directories(folder);
  const ProcessResult process = run_process({self_executable().string(), "--downloads", mode, url, list.string(),
                                             folder.string(), result_file.string()},
                                            {.output = work / "downloads-log.txt", .working_dir = {},
                                             .extra_env = {{"no_proxy", "*"}}});
  std::ifstream in(result_file);
  std::string key;
  double seconds = 0;
  bool ok = false;
  // Keys other than ok and seconds, such as an error line, are skipped to the end of their line,
  // so that their words are not taken for keys.
  while (in >> key) {
    if (key == "ok") in >> ok;
    else if (key == "seconds") in >> seconds;
    else std::getline(in, key);
  }
  if (!ok) throw std::runtime_error("the downloads child failed (" + std::to_string(process.status) + ")");
  return {process.wall_seconds, seconds};
}

// ---- baselines --------------------------------------------------------------------

// A curl config that fetches each object into dest/<release path>.
fs::path curl_list(const fs::path& work, const std::string& name, const test_support::NginxHost& host,
                   const std::vector<ReleaseFile>& files, const fs::path& dest) {
  // curl reads this file through -K as pairs of a URL and its output path. The names go between
  // double quotes unescaped, so they must hold no quote or backslash. The folders in the output
  // paths need not exist, because curl_command passes --create-dirs.
  const fs::path list = work / name;
  std::ofstream out(list);
  for (const auto& file : files) {
    out << "url = \"" << host.url("objects/" + file.sha256.substr(0, 2) + "/" + file.sha256) << "\"\n"
        << "output = \"" << (dest / file.path).string() << "\"\n";
  }
  return list;
}

std::string curl_command(const fs::path& list) {
  // Without --fail curl would save an error page as if it were the object and report success.
  // --noproxy keeps the traffic on the loopback whatever the environment says.
  return "curl --parallel --parallel-max 4 --silent --show-error --fail --create-dirs --noproxy '*' -K " +
         shell_quote(list.string());
}

// Four workers, each hashing a file with openssl and copying it with cp into
// dest, for the release paths listed one a line.
fs::path path_list(const fs::path& work, const std::string& name, const std::vector<ReleaseFile>& files) {
  // One path a line, as the xargs in hash_copy_command splits its input. Spaces in a path are
  // therefore fine, a line break is not.
  const fs::path list = work / name;
  std::ofstream out(list);
  for (const auto& file : files) out << file.path << "\n";
  return list;
}

std::string hash_copy_command(const fs::path& source, const fs::path& list, const fs::path& dest) {
  // In the inner script $0 is dest and $1 is the one path xargs adds. Cutting the last slash and
  // what follows turns data/pack-3/file-011.pak into data/pack-3, the folder to make; a path
  // without a slash would come out uncut and be made as a folder. The cd runs first, so a relative
  // dest or list would be looked up under source.
  return "cd " + shell_quote(source.string()) + " && xargs -d '\\n' -P 4 -n 1 sh -c " +
         shell_quote("openssl dgst -sha256 \"$1\" >/dev/null && mkdir -p \"$0/${1%/*}\" && cp \"$1\" \"$0/$1\"") +
         " " + shell_quote(dest.string()) + " < " + shell_quote(list.string());
}

ProcessResult run_baseline(const std::string& command, const fs::path& work) {
  const fs::path log = work / "baseline-log.txt";
  ProcessResult result = run_shell(command, {.output = log, .working_dir = {}, .extra_env = {}});
  // A tool that failed part of the way would look fast. Throwing stops the benchmark instead of
  // recording that time.
  if (result.status != 0) {
    throw std::runtime_error("baseline failed (" + std::to_string(result.status) + "): " + command + "; log " +
                             log.string());
  }
  return result;
}

// ---- helpers ----------------------------------------------------------------------

void remove_tree(const fs::path& path) {
  // The overload with an error code does not report failures as exceptions, and a folder that does
  // not exist is no error. Sides can call this before their first run, and the driver's cleanup
  // can call it from a destructor.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Bytes nginx sent for objects since the given access-log position.
struct Served {
  std::size_t requests = 0;
  std::uint64_t object_bytes = 0;
};
// The caller notes the length of the access log just before a run and passes it here, so only the
// entries added since are counted. This holds because one side runs at a time; other traffic in
// between would be counted too.
Served served_since(const test_support::NginxHost& host, std::size_t from) {
  const auto log = host.access_log();
  Served served;
  for (std::size_t i = from; i < log.size(); ++i) {
    ++served.requests;
    // rfind with position 0 tests only the start of the string. Requests for anything but objects
    // count as requests but add no bytes.
    if (log[i].uri.rfind("/objects/", 0) == 0) served.object_bytes += log[i].body_bytes;
  }
  return served;
}

fs::path installed_version(const fs::path& games) {
  // Returns the first entry the iterator gives, and the order of a directory is unspecified, so
  // this depends on the folder holding a single version. Callers ask again for each run instead of
  // keeping the path, because an update may replace the version.
  for (const auto& entry : fs::directory_iterator(games / kGame / "versions")) return entry.path();
  throw std::runtime_error("no installed version");
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::string ratio_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

double mib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

// Linux counts ru_inblock in units of 512 bytes, whatever the block size of the file system.
double block_bytes(const rusage& usage) { return static_cast<double>(usage.ru_inblock) * 512.0; }

struct Options {
  // Empty means the system's temporary folder, which driver_main fills in.
  fs::path work_base;
  double scale = 1;
  int runs = 5;
};

// The runs of one side: the median's record (the run nearest the median)
// for its counters, and every run's wall time for the spread.
template <class T>
struct Side {
  // Runs and walls grow together in add, so the same index means the same run in both.
  std::vector<T> runs;
  std::vector<double> walls;
  void add(T run, double wall) {
    runs.push_back(std::move(run));
    walls.push_back(wall);
  }
  Spread spread() const { return spread_of(walls); }
  const T& typical() const {
    // Counters cannot sensibly be averaged, so one real run stands for the side. With walls of 10,
    // 12 and 20 s the median is 12 and the second run is returned. On a tie the earlier run wins.
    // The side must have at least one run, and the reference is good only until the next add.
    const double m = spread().median;
    std::size_t best = 0;
    for (std::size_t i = 1; i < walls.size(); ++i)
      if (std::abs(walls[i] - m) < std::abs(walls[best] - m)) best = i;
    return runs[best];
  }
};

// The four-process baseline: the objects dealt round the four lists by
// size, largest first, each list fetched by a curl process of its own.
std::vector<fs::path> split_lists(const fs::path& work, const test_support::NginxHost& host,
                                  const std::vector<ReleaseFile>& files, const fs::path& dest) {
  std::vector<ReleaseFile> sorted = files;
  // Largest first matters for the dealing below: the small objects come last and even out what the
  // large ones left uneven.
  std::sort(sorted.begin(), sorted.end(), [](const ReleaseFile& a, const ReleaseFile& b) { return a.size > b.size; });
  std::vector<std::vector<ReleaseFile>> parts(4);
  std::vector<std::uint64_t> sizes(4, 0);
  for (const auto& file : sorted) {
    // Each object goes to the list with the fewest bytes so far, the first of them on a tie. Sizes
    // 9, 7, 6, 5 and 4 give 9, 7, 6 and then 5 + 4 = 9. Equal shares matter because the slowest of
    // the four processes sets the time.
    const auto lightest = static_cast<std::size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
    parts[lightest].push_back(file);
    sizes[lightest] += file.size;
  }
  std::vector<fs::path> lists;
  for (std::size_t i = 0; i < parts.size(); ++i)
    lists.push_back(curl_list(work, "part-" + std::to_string(i) + ".curl", host, parts[i], dest));
  return lists;
}

std::string four_curls_command(const std::vector<fs::path>& lists) {
  std::string command, waits;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Each background process gets a shell variable of its own, p0 to p3, for its process id.
    // Waiting by id collects every exit status; a wait without an id would report success even if
    // one of the fetches had failed.
    const std::string pid = "p" + std::to_string(i);
    command += "curl --silent --show-error --fail --create-dirs --noproxy '*' -K " + shell_quote(lists[i].string()) +
               " & " + pid + "=$!; ";
    waits += "wait $" + pid + " || s=1; ";
  }
  // Every one of the four must succeed.
  return command + "s=0; " + waits + "exit $s";
}

// Reads every file under the folder once, untimed, so that a timed run
// that reads them starts with them in the page cache.
void warm(const fs::path& folder) {
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The last read of a file usually comes up short and fails the stream, yet still delivers
    // bytes, hence the test of gcount. The read after it delivers none and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
}

// ---- rounds, loads and the physical limits ------------------------------------------

// The 1-minute load average now.
double load_now() {
  std::ifstream in("/proc/loadavg");
  // Stays 0 if the file cannot be read, so a missing load average does not stop the benchmark.
  double load = 0;
  in >> load;
  return load;
}

// The loads seen at the start of every run of a row's sides.
struct Loads {
  std::vector<double> values;
  // Called by a side once its preparation and flush are done, just before the timed command
  // starts.
  void add() { values.push_back(load_now()); }
  std::string text() const {
    if (values.empty()) return "load -";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char line[96];
    std::snprintf(line, sizeof line, "load %.1f-%.1f (1-min average at the start of each run)", *low, *high);
    return line;
  }
};

// Runs the sides of one round, starting one side later each round, so that
// no side always runs first (after the data set was written) or last.
void run_round(int round, const std::vector<std::function<void()>>& sides) {
  // With five sides, round 1 runs 1, 2, 3, 4, 0. After as many rounds as there are sides, each has
  // held every position once. Since any side can come first, each has to prepare its own starting
  // state.
  for (std::size_t k = 0; k < sides.size(); ++k) sides[(k + static_cast<std::size_t>(round)) % sides.size()]();
}

// A baseline side with its name.
struct Baseline {
  std::string name;
  // Not owned: it points at a Side in driver_main, which has to outlive this record.
  const Side<ProcessResult>* side = nullptr;
};
// The fastest by median.
const Baseline& fastest(const std::vector<Baseline>& baselines) {
  // The list must not be empty. The result refers to an element of the list that was passed, so
  // the list has to be a named variable that lives as long as the reference.
  return *std::min_element(baselines.begin(), baselines.end(), [](const Baseline& a, const Baseline& b) {
    return a.side->spread().median < b.side->spread().median;
  });
}
// The other baselines, for the row's notes.
std::string others_text(const std::vector<Baseline>& baselines, const Baseline& chosen) {
  std::string text;
  for (const auto& baseline : baselines) {
    // The chosen baseline is recognised by its address, not by its name, so it must be the
    // reference that fastest returned for this same list. A copy would match nothing, and the
    // chosen one would be listed among the others.
    if (&baseline == &chosen) continue;
    text += (text.empty() ? "" : "; ") + baseline.name + ": " + spread_s(baseline.side->spread());
  }
  return text;
}

// What the machine can do at best in this run, in bytes a second: receive
// over loopback from the same nginx, hash with SHA-256 on 4 cores, write to
// the data set's disk past the cache. An install can go no faster than the
// lowest of them.
struct Limits {
  double loopback = 0;
  double sha256 = 0;
  // Zero means that it could not be measured. It is then left out of the minimum, where it would
  // otherwise make the lowest limit zero and the ratio to it meaningless.
  double disk = 0;
  // A disk without direct writes (a tmpfs) leaves that limit out.
  double lowest() const { return disk > 0 ? std::min({loopback, sha256, disk}) : std::min(loopback, sha256); }
  std::string text() const {
    char line[320];
    char disk_text[48] = "not measured (no direct writes there)";
    if (disk > 0) std::snprintf(disk_text, sizeof disk_text, "%.2f GB/s", disk / 1e9);
    std::snprintf(line, sizeof line,
                  "loopback %.2f GB/s (curl --parallel-max 4 of every object to /dev/null), SHA-256 on 4 cores %.2f "
                  "GB/s, direct disk write %s (4 writers, O_DIRECT, 1 MiB blocks, then fdatasync)",
                  loopback / 1e9, sha256 / 1e9, disk_text);
    return line;
  }
};

// For rates, where higher is better: disturbance from other work can only lower a rate, so the
// best run is closest to what the machine can do. Zero runs give 0.
double best_of(int runs, const std::function<double()>& one) {
  double best = 0;
  for (int r = 0; r < runs; ++r) best = std::max(best, one());
  return best;
}

double sha256_rate() {
  constexpr std::size_t buffer_size = 8 * MiB;
  constexpr int passes = 32;  // 256 MiB a thread
  std::vector<std::uint8_t> buffer(buffer_size);
  FastRandom(7).fill(buffer);
  const double start = now_seconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // All four threads read the same buffer, which nobody writes any more, and each has a hash
    // object of its own. The buffer outlives them because they are joined before the function
    // returns.
    threads.emplace_back([&buffer] {
      launcher_core::Sha256 hash;
      for (int p = 0; p < passes; ++p) hash.update(buffer.data(), buffer.size());
      (void)hash.digest();
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads, 32 passes of 8 MiB each, make 1 GiB in all. The time includes starting and
  // joining the threads.
  return 4.0 * passes * static_cast<double>(buffer_size) / (now_seconds() - start);
}

double direct_write_rate(const fs::path& folder, std::uint64_t bytes) {
  // Each writer gets a quarter, rounded down to whole MiB but at least one, because only full
  // blocks are written: 10 MiB asked for gives 2 MiB a writer. The rate at the end therefore uses
  // this figure and not the bytes asked for.
  const std::uint64_t each = std::max<std::uint64_t>(bytes / 4 / MiB, 1) * MiB;
  void* memory = nullptr;
  // Direct writes bypass the page cache and generally need the memory address, the length and the
  // file offset aligned to the device's blocks. An ordinary allocation does not promise 4096-byte
  // alignment.
  if (::posix_memalign(&memory, 4096, MiB) != 0) throw std::runtime_error("no aligned memory");
  std::unique_ptr<void, decltype(&std::free)> block(memory, &std::free);
  FastRandom(9).fill(std::span<std::uint8_t>(static_cast<std::uint8_t*>(memory), MiB));
  // Data still waiting to be written from earlier steps would otherwise compete with the measured
  // writes.
  flush_to_disk();
  std::atomic<bool> failed{false};
  const double start = now_seconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const fs::path path = folder / ("direct-" + std::to_string(t) + ".bin");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0644);
      // A file system that refuses O_DIRECT ends up here. This is not an error of the benchmark:
      // the function returns 0, and Limits treats the disk as not measured.
      if (fd < 0) {
        failed = true;
        return;
      }
      for (std::uint64_t done = 0; done < each; done += MiB) {
        // Unlike in write_object, a short write is not continued: the next offset might no longer
        // be aligned, so it counts as a failure.
        if (::write(fd, memory, MiB) != static_cast<ssize_t>(MiB)) {
          failed = true;
          break;
        }
      }
      // O_DIRECT skips the page cache but does not promise that the drive has put its own cache on
      // the medium. The sync is inside the timed span for that reason.
      if (::fdatasync(fd) != 0) failed = true;
      ::close(fd);
    });
  }
  for (auto& thread : threads) thread.join();
  const double took = now_seconds() - start;
  // The files are removed whether or not the writes succeeded, since they can take up to 2 GiB of
  // the space that the installs need.
  for (int t = 0; t < 4; ++t) {
    std::error_code ignored;
    fs::remove(folder / ("direct-" + std::to_string(t) + ".bin"), ignored);
  }
  if (failed) return 0;
  return 4.0 * static_cast<double>(each) / took;
}

Limits measure_limits(const fs::path& work, const test_support::NginxHost& host, const std::vector<ReleaseFile>& files,
                      std::uint64_t total) {
  Limits limits;
  const fs::path list = work / "loopback.curl";
  {
    std::ofstream out(list);
    for (const auto& file : files) {
      // Every object goes to /dev/null, so the figure covers nginx, the loopback and curl but no
      // file writes.
      out << "url = \"" << host.url("objects/" + file.sha256.substr(0, 2) + "/" + file.sha256) << "\"\n"
          << "output = \"/dev/null\"\n";
    }
  }
  limits.loopback = best_of(3, [&] {
    return static_cast<double>(total) / run_baseline(curl_command(list), work).wall_seconds;
  });
  limits.sha256 = best_of(3, sha256_rate);
  // Capped at 2 GiB, which is 512 MiB for each of the four writers, so that a large data set does
  // not make this step longer than it needs to be.
  limits.disk = best_of(2, [&] { return direct_write_rate(work, std::min<std::uint64_t>(total, 2048 * MiB)); });
  return limits;
}

// Damages `count` installed files spread over the release (a block of other
// bytes in the middle of each, the size kept), so that a repair finds them
// only by hashing; gives their entries.
std::vector<ReleaseFile> damage_files(const fs::path& version, const std::vector<ReleaseFile>& files,
                                      std::size_t count) {
  std::vector<ReleaseFile> damaged;
  // With 200 files and 10 to damage the step is 20, and the loop from index 3 takes 3, 23 and so
  // on up to 183. The count must not be zero. If the files run out first, fewer are damaged, and
  // the caller takes the real number of bytes from the returned list.
  const std::size_t step = std::max<std::size_t>(files.size() / count, 1);
  for (std::size_t i = 3; i < files.size() && damaged.size() < count; i += step) {
    const ReleaseFile& file = files[i];
    const fs::path path = version / file.path;
    // Opened without O_TRUNC, since the rest of the content and the size have to stay.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot damage " + path.string());
    const std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(file.size, 4096)), '\x5a');
    // A file of 10,000 bytes is overwritten from offset 2952 to 7048. One of 4096 bytes or less is
    // overwritten whole, with an offset of 0.
    const auto at = static_cast<off_t>((file.size - block.size()) / 2);
    const bool wrote = ::pwrite(fd, block.data(), block.size(), at) == static_cast<ssize_t>(block.size());
    ::close(fd);
    if (!wrote) throw std::runtime_error("cannot damage " + path.string());
    damaged.push_back(file);
  }
  return damaged;
}

// The phases build on each other. The install rounds leave release 0 in the games folder, the
// repair rounds damage and restore that install, and each update round then puts the next release
// over the one before. Moving a phase would change what the later ones start from.
int driver_main(const Options& options) {
  const fs::path base = options.work_base.empty() ? fs::temp_directory_path() : options.work_base;
  fs::create_directories(base);
  std::string pattern = (base / "olvane-bench-store-XXXXXX").string();
  // mkdtemp replaces the six X characters in the string itself, so the name can be read from
  // pattern only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in " + base.string());
  const fs::path work = pattern;
  // Removes the whole work folder on every way out of the function, exceptions included. It is
  // declared before the nginx host, so it is destroyed after it, and the site is not deleted while
  // the host object still exists.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { remove_tree(path); }
  } cleanup{work};

  // Space: the objects, three copies of the release at the peak, the
  // changed objects, and a margin.
  double scale = options.scale;
  const auto planned_at = [](double s) {
    std::uint64_t sum = 0;
    for (const auto& file : plan_files(s)) sum += file.size;
    return sum;
  };
  const std::uint64_t free = free_bytes(work);
  std::string scaled_note;
  // At full scale this asks for roughly 16 GiB: three and a half times about 4 GiB, plus 2. With
  // 10 GiB free, one halving brings it to about 9 GiB, and the loop stops at 0.5. It also stops
  // once the scale is 0.01 or less, whatever space there is.
  while (planned_at(scale) * 3.5 + 2 * 1024 * MiB > static_cast<double>(free) && scale > 0.01) {
    scale /= 2;
    scaled_note = " (scaled down to fit " + format_bytes(free) + " free)";
  }

  const fs::path site = work / "site";
  const fs::path games = work / "games";
  const std::vector<PlannedFile> planned = plan_files(scale);
  std::vector<std::size_t> all(planned.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // 5 % of the files change in each update: every 20th in release order.
  std::vector<std::size_t> changed_indices;
  // Indices 7, 27 and so on up to 187, which are 10 of the 200 files. The same files change in
  // every update, so the rounds can be compared with each other.
  for (std::size_t i = 7; i < planned.size(); i += 20) changed_indices.push_back(i);

  double start = now_seconds();
  // Release 0 uses seeds from 1,000,000 and update r seeds from (r + 1) million. The ranges stay
  // apart as long as there are fewer than a million files, so each update brings new content and
  // new hashes.
  const std::vector<ReleaseFile> files = write_objects(site, planned, all, 1'000'000);
  const std::uint64_t total = total_size(files);
  std::uint64_t smallest = total, largest = 0;
  for (const auto& file : files) {
    smallest = std::min(smallest, file.size);
    largest = std::max(largest, file.size);
  }
  std::vector<Release> releases;
  releases.push_back(test_support::make_release(kGame, "1.0.0", "2026-01-01T00:00:00Z", files));
  std::uint64_t changed_bytes = 0;
  // The planned sizes do not change between releases, only the bytes do. One sum is therefore the
  // expected download of every update.
  for (std::size_t i : changed_indices) changed_bytes += files[i].size;
  for (int r = 1; r <= options.runs; ++r) {
    // Starts from the release before, so everything outside the changed indices keeps its hash and
    // can be taken over from the installed version.
    auto next = releases.back();
    const auto changed = write_objects(site, planned, changed_indices, 1'000'000ULL * static_cast<std::uint64_t>(r + 1));
    // write_objects returns its entries in the order of the indices it was given, which is what
    // makes this pairing by position right.
    for (std::size_t k = 0; k < changed_indices.size(); ++k) next.files[changed_indices[k]] = changed[k];
    next.version = "1." + std::to_string(r) + ".0";
    next.published_at = *launcher_core::parse_timestamp("2026-0" + std::to_string(r + 1) + "-01T00:00:00Z");
    releases.push_back(std::move(next));
  }
  remove_tree(site / "tmp");
  const double generated = now_seconds() - start;
  std::vector<fs::path> release_files;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    // The number in the name is the position in releases: 0 is the first install and r + 1 the
    // target of update round r. The child reads its release from this file, as it shares no memory
    // with the driver.
    release_files.push_back(work / ("release-" + std::to_string(i) + ".json"));
    write_text(release_files.back(), launcher_core::write_release(releases[i]));
  }

  test_support::NginxHost host(site);
  const std::string url = host.url();

  print_method("data set: " + std::to_string(files.size()) + " files, " + format_bytes(total) + " (" +
               format_bytes(smallest) + " to " + format_bytes(largest) + ", scale " + ratio_text(scale) + scaled_note +
               "), xoshiro256** bytes, written in " + seconds_text(generated) + " to " + work.string() +
               "; nginx " + url + " (1 worker, HTTP/1.1, the test fixture's config); " + std::to_string(options.runs) +
               " runs per side, in rounds whose side order moves on by one every round, medians with the fastest and slowest run; sync before every timed run; wall "
               "time = spawn to exit of the measured process; installer = this program's --child process "
               "(the default Runtime: 4 io threads and a pool of one thread per processor, Installer over Store over the shared HTTP client)");

  // ---- the physical limits of this run ----------------------------------------
  const Limits limits = measure_limits(work, host, files, total);
  print_method("physical limits, measured now: " + limits.text() + "; the lowest, " +
               ratio_text(limits.lowest() / 1e9) + " GB/s, bounds any install");

  // ---- 1 and 6: install into an empty folder ----------------------------------
  const fs::path curl_dest = work / "curl-dest";
  const fs::path all_list = curl_list(work, "all.curl", host, files, curl_dest);
  const std::vector<fs::path> part_lists = split_lists(work, host, files, curl_dest);
  Side<ProcessResult> single_curl, four_curls, curl_syncs, four_syncs;
  Side<ChildResult> installs;
  Loads install_loads;
  std::uint64_t install_downloaded = 0;
  const auto baseline_side = [&](Side<ProcessResult>& side, const std::string& command) {
    // The command is captured by copy because it is passed as a temporary that is gone before the
    // closure runs. The side and the paths are captured by reference and live until the end of the
    // function.
    return [&side, command, &curl_dest, &work, &install_loads] {
      remove_tree(curl_dest);
      // Makes the kernel write out what the previous side and the removal left behind, so that
      // this side does not pay for it.
      flush_to_disk();
      install_loads.add();
      auto result = run_baseline(command, work);
      side.add(result, result.wall_seconds);
      // Removed again right away, so that the copies of the different sides do not pile up on the
      // disk.
      remove_tree(curl_dest);
    };
  };
  // The installer flushes every file and folder it commits; the tools
  // followed by sync put the same bytes on the disk.
  const std::vector<std::function<void()>> install_sides = {
      baseline_side(single_curl, curl_command(all_list)),
      baseline_side(four_curls, four_curls_command(part_lists)),
      baseline_side(curl_syncs, curl_command(all_list) + " && sync"),
      baseline_side(four_syncs, "{ " + four_curls_command(part_lists) + "; } && sync"),
      [&] {
        // Each install starts from nothing; with the previous round's version in place there would
        // be files to reuse and less to download. The last round's install is left standing for
        // the repair phase.
        remove_tree(games);
        fs::create_directories(games);
        flush_to_disk();
        install_loads.add();
        const std::size_t log_at = host.access_log().size();
        auto installed = run_child("install", url, release_files[0], games, work);
        // Overwritten in each round, so the notes show the bytes of the last install.
        install_downloaded = served_since(host, log_at).object_bytes;
        installs.add(installed, installed.process.wall_seconds);
      }};
  for (int r = 0; r < options.runs; ++r) run_round(r, install_sides);
  {
    const std::vector<Baseline> plain = {{"curl --parallel-max 4", &single_curl}, {"4 curl processes", &four_curls}};
    const std::vector<Baseline> durable = {{"curl --parallel-max 4 && sync", &curl_syncs},
                                           {"4 curl processes && sync", &four_syncs}};
    // The ratio is taken against whichever tool did best in this very run, so the comparison does
    // not depend on knowing beforehand which one that is.
    const Baseline& baseline = fastest(plain);
    const Baseline& durable_baseline = fastest(durable);
    const ChildResult& typical = installs.typical();
    const ProcessResult& curl_typical = baseline.side->typical();
    const double installed = static_cast<double>(total);
    char extra[768];
    std::snprintf(extra, sizeof extra,
                  "%s; disk reads (read_bytes) %.4f B/B, file reads incl. page cache (rchar) %.4f B/B, file writes "
                  "(wchar) %.3f B/B; curl disk reads %.4f B/B; downloaded %s; CPU %.1f s vs curl %.1f s; "
                  "operation alone %s; %llu progress reports (%.0f KiB each); the other baseline, %s",
                  install_loads.text().c_str(), static_cast<double>(typical.io.read_bytes) / installed,
                  static_cast<double>(typical.io.rchar) / installed,
                  static_cast<double>(typical.io.wchar) / installed, block_bytes(curl_typical.usage) / installed,
                  format_bytes(install_downloaded).c_str(), cpu_seconds(typical.process.usage),
                  cpu_seconds(curl_typical.usage), seconds_text(typical.seconds).c_str(),
                  static_cast<unsigned long long>(typical.progress_calls),
                  installed / 1024.0 / static_cast<double>(std::max<std::uint64_t>(typical.progress_calls, 1)),
                  others_text(plain, baseline).c_str());
    print_method("1: Installer::install of the release into an empty games folder; baselines " +
                 curl_command(all_list) + " and four curl processes each fetching a quarter of the bytes (the "
                 "objects dealt by size), the same objects into files; the ratio is to the faster baseline by "
                 "median; the sides of each round run in an order that moves on by one side every round; "
                 "B/B = bytes per byte installed");
    print_figure({.number = "1",
                  .what = "install " + format_bytes(total) + " in " + std::to_string(files.size()) + " files",
                  .measured = spread_s(installs.spread()),
                  .baseline = baseline.name + ": " + spread_s(baseline.side->spread()),
                  .ratio = installs.spread().median / baseline.side->spread().median,
                  .goal = "- (the installer flushes what it commits; the goal is on 1s)",
                  .goal_limit = {},
                  .met = {},
                  .extra = extra});
    print_method("1s: the same install; baselines the same two tools followed by sync, so that both sides end with "
                 "the files on the disk; the ratio is to the faster of them");
    print_figure({.number = "1s",
                  .what = "durable install " + format_bytes(total) + " in " + std::to_string(files.size()) + " files",
                  .measured = spread_s(installs.spread()),
                  .baseline = durable_baseline.name + ": " + spread_s(durable_baseline.side->spread()),
                  .ratio = installs.spread().median / durable_baseline.side->spread().median,
                  .goal = "<= 0.9",
                  .goal_limit = 0.9,
                  .met = {},
                  .extra = install_loads.text() + "; the other baseline, " + others_text(durable, durable_baseline)});
    const double rate = installed / installs.spread().median;
    // Both are bytes a second, so 1.8 GB/s against a limit of 2 GB/s gives 0.9. Higher is better
    // here, unlike in the rows that divide times.
    const double of_limit = rate / limits.lowest();
    char measured[64];
    std::snprintf(measured, sizeof measured, "%.2f GB/s", rate / 1e9);
    char lowest[96];
    std::snprintf(lowest, sizeof lowest, "lowest physical limit: %.2f GB/s", limits.lowest() / 1e9);
    print_method("1p: the install's median rate (bytes installed over its wall time) against the lowest physical "
                 "limit measured in this run");
    print_figure({.number = "1p",
                  .what = "install rate against the machine's limits",
                  .measured = measured,
                  .baseline = lowest,
                  .ratio = of_limit,
                  .goal = ">= 0.9",
                  .goal_limit = {},
                  .met = of_limit >= 0.9,
                  .extra = install_loads.text() + "; " + limits.text()});
    // The largest peak of all the runs.
    const ChildResult* best_install = &*std::max_element(
        installs.runs.begin(), installs.runs.end(), [](const ChildResult& a, const ChildResult& b) {
          return a.peak_rss_kib - a.idle_rss_kib < b.peak_rss_kib - b.idle_rss_kib;
        });
    const double above = mib(best_install->peak_rss_kib) - mib(best_install->idle_rss_kib);
    char memory[128];
    std::snprintf(memory, sizeof memory, "%.1f MiB above idle", above);
    char details[192];
    std::snprintf(details, sizeof details, "%s; idle VmRSS %.1f MiB, VmHWM %.1f MiB; largest file %s",
                  install_loads.text().c_str(), mib(best_install->idle_rss_kib), mib(best_install->peak_rss_kib),
                  format_bytes(largest).c_str());
    print_method("6: the largest over the install runs of VmHWM of the installer process after the install minus its VmRSS just before it (peak reset "
                 "through /proc/self/clear_refs once idle)");
    print_figure({.number = "6",
                  .what = "peak memory during install",
                  .measured = memory,
                  .baseline = "-",
                  .ratio = {},
                  .goal = "<= 64 MiB above idle",
                  .goal_limit = {},
                  .met = above <= 64.0,
                  .extra = details});
  }

  // ---- a diagnostic of figure 1: the four largest objects, four at once --------
  {
    std::vector<ReleaseFile> largest_four = files;
    std::sort(largest_four.begin(), largest_four.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.size > b.size; });
    // A data set of fewer than four files is used whole.
    largest_four.resize(std::min<std::size_t>(4, largest_four.size()));
    const fs::path list = work / "largest.list";
    {
      std::ofstream out(list);
      for (const auto& file : largest_four) out << file.sha256 << " " << file.size << "\n";
    }
    const fs::path folder = work / "downloads";
    const double bytes = static_cast<double>(total_size(largest_four)) / 1e6;
    const fs::path single_list = work / "single.list";
    {
      std::ofstream out(single_list);
      out << largest_four[0].sha256 << " " << largest_four[0].size << "\n";
    }
    const double single_bytes = static_cast<double>(largest_four[0].size) / 1e6;
    // Empty until the first round has run. value_or then compares the first time with itself, so
    // no made-up starting value is needed. Times are kept here, so the best is the smallest.
    std::optional<double> curl_best, one_best, own_best, single_best, single_curl_best;
    // At least one round, because main does not let runs fall below one. The values read without a
    // check when the line is printed are therefore set.
    const int diagnostic_runs = std::min(options.runs, 2);
    for (int r = 0; r < diagnostic_runs; ++r) {
      remove_tree(folder);
      flush_to_disk();
      const fs::path single_fetch = curl_list(work, "single.curl", host, {largest_four[0]}, folder);
      const double sc = run_baseline(curl_command(single_fetch), work).wall_seconds;
      single_curl_best = std::min(single_curl_best.value_or(sc), sc);
      remove_tree(folder);
      flush_to_disk();
      // Only the wall time from spawn to exit is used, as that is what run_baseline reports for
      // curl.
      const double single = run_downloads("one-strand", url, single_list, folder, work).first;
      single_best = std::min(single_best.value_or(single), single);
      remove_tree(folder);
      flush_to_disk();
      const fs::path fetch = curl_list(work, "largest.curl", host, largest_four, folder);
      const double c = run_baseline(curl_command(fetch), work).wall_seconds;
      curl_best = std::min(curl_best.value_or(c), c);
      remove_tree(folder);
      flush_to_disk();
      const double one = run_downloads("one-strand", url, list, folder, work).first;
      one_best = std::min(one_best.value_or(one), one);
      remove_tree(folder);
      flush_to_disk();
      const double own = run_downloads("own-strands", url, list, folder, work).first;
      own_best = std::min(own_best.value_or(own), own);
    }
    remove_tree(folder);
    char line[768];
    std::snprintf(line, sizeof line,
                  "diagnostic of 1: the 4 largest objects (%s) at once with Store::download_file: all on one "
                  "strand (as the installer runs them) %.2f s = %.0f MB/s; each on its own strand %.2f s = %.0f "
                  "MB/s; curl --parallel-max 4 %.2f s = %.0f MB/s; the largest alone (%s): download_file %.2f s = "
                  "%.0f MB/s, curl %.2f s = %.0f MB/s (spawn to exit, best of %d)",
                  format_bytes(total_size(largest_four)).c_str(), *one_best, bytes / *one_best, *own_best,
                  bytes / *own_best, *curl_best, bytes / *curl_best, format_bytes(largest_four[0].size).c_str(),
                  *single_best, single_bytes / *single_best, *single_curl_best, single_bytes / *single_curl_best,
                  diagnostic_runs);
    std::printf("%s\n", line);
    std::fflush(stdout);
  }

  // ---- 2: repair of an install with damaged files -----------------------------
  // Each round damages the same 10 files of the installed version; the
  // repair hashes every file, fetches the 10 and keeps the rest.
  const fs::path copy_dest = work / "copy-dest";
  constexpr std::size_t kDamaged = 10;
  Side<ProcessResult> repair_mixes, durable_repair_mixes;
  Side<ChildResult> repairs;
  Loads repair_loads;
  bool repair_exact = true;
  std::string repair_downloads;
  std::uint64_t damaged_bytes = 0;
  for (int r = 0; r < options.runs; ++r) {
    // Done before the sides run, so the damage is there whichever side comes first. The repair of
    // the round before has restored the files, and each round starts from the same state.
    const std::vector<ReleaseFile> damaged = damage_files(installed_version(games), files, kDamaged);
    damaged_bytes = total_size(damaged);
    std::vector<ReleaseFile> intact;
    for (const auto& file : files) {
      const bool is_damaged = std::any_of(damaged.begin(), damaged.end(),
                                          [&file](const ReleaseFile& d) { return d.path == file.path; });
      // The baseline copies only these. It does the same work whether it runs before or after the
      // repair, because the damaged files are never read by it.
      if (!is_damaged) intact.push_back(file);
    }
    const fs::path fetch_list = curl_list(work, "damaged.curl", host, damaged, copy_dest);
    const fs::path copy_list = path_list(work, "intact.paths", intact);
    // Both sides read the same installed files: each starts with them in the
    // page cache, warmed just before it.
    const auto mixed_command = [&] {
      // curl runs in the background while the copy runs in front. Its process id is kept in c and
      // the copy's status in x, and the command succeeds only if both did. Without x, a failed
      // copy would be hidden by a successful wait.
      return curl_command(fetch_list) + " & c=$!; " +
             hash_copy_command(installed_version(games), copy_list, copy_dest) + "; x=$?; wait $c && [ $x = 0 ]";
    };
    const auto mixed_side = [&](Side<ProcessResult>& side, bool durable) {
      // durable is copied because it is a parameter of the outer call, which has ended when the
      // closure runs. The lists captured by reference belong to this round, and run_round calls
      // every side before the round ends.
      return [&, durable] {
        remove_tree(copy_dest);
        fs::create_directories(copy_dest);
        flush_to_disk();
        // Comes after the flush and before the clock. Reading the files is a large part of both
        // sides' work, so one that found them uncached would be timed on the disk instead.
        warm(installed_version(games));
        repair_loads.add();
        const std::string command = durable ? "{ " + mixed_command() + "; } && sync" : mixed_command();
        auto result = run_baseline(command, work);
        side.add(result, result.wall_seconds);
        remove_tree(copy_dest);
      };
    };
    run_round(r, {mixed_side(repair_mixes, false), mixed_side(durable_repair_mixes, true), [&] {
                    flush_to_disk();
                    warm(installed_version(games));
                    repair_loads.add();
                    const std::size_t log_at = host.access_log().size();
                    auto repaired = run_child("repair", url, release_files[0], games, work);
                    const Served served = served_since(host, log_at);
                    // Checked against what nginx sent, not against what the installer says of
                    // itself. One round with a byte too many or too few makes the whole row
                    // inexact.
                    repair_exact = repair_exact && served.object_bytes == damaged_bytes;
                    if (!repair_downloads.empty()) repair_downloads += ", ";
                    repair_downloads += std::to_string(served.object_bytes);
                    repairs.add(repaired, repaired.process.wall_seconds);
                  }});
  }
  {
    const ChildResult& typical = repairs.typical();
    const ProcessResult& mixed_typical = repair_mixes.typical();
    const double bytes = static_cast<double>(total);
    char extra[768];
    std::snprintf(extra, sizeof extra,
                  "%s; damaged %zu files, %llu bytes; downloaded per run: %s bytes (%s); disk reads %.3f B/B, file "
                  "reads incl. page cache %.3f B/B of the release; CPU %.1f s vs baseline %.1f s",
                  repair_loads.text().c_str(), kDamaged, static_cast<unsigned long long>(damaged_bytes),
                  repair_downloads.c_str(), repair_exact ? "exact" : "NOT exact",
                  static_cast<double>(typical.io.read_bytes) / bytes, static_cast<double>(typical.io.rchar) / bytes,
                  cpu_seconds(typical.process.usage), cpu_seconds(mixed_typical.usage));
    print_method("2: Installer::run_install(release, repair) over the install with 10 files damaged (a 4 KiB block "
                 "of other bytes in the middle of each, sizes kept); baseline curl --parallel-max 4 fetching the "
                 "damaged objects while " +
                 hash_copy_command("<version folder>", "<intact paths>", "<fresh folder>") +
                 " copies the intact files, both at once; the installed files read once, untimed, before each side's "
                 "run, so both start warm; sides rotated each round");
    print_figure({.number = "2",
                  .what = "repair of 10 damaged files of " + std::to_string(files.size()),
                  .measured = spread_s(repairs.spread()),
                  .baseline = "curl + 4 x (openssl dgst + cp): " + spread_s(repair_mixes.spread()),
                  .ratio = repairs.spread().median / repair_mixes.spread().median,
                  .goal = "- (the goal is on 2s), downloads exact",
                  .goal_limit = {},
                  .met = repair_exact,
                  .extra = extra});
    print_method("2s: the same repair; baseline the same fetches and copies followed by sync, so that both sides end "
                 "with the files on the disk");
    // Lower is better: a repair of 8 s against 10 s for the tools gives 0.8, which just meets the
    // goal. A fast repair that fetched the wrong amount still fails the row.
    const double ratio = repairs.spread().median / durable_repair_mixes.spread().median;
    print_figure({.number = "2s",
                  .what = "durable repair of 10 damaged files of " + std::to_string(files.size()),
                  .measured = spread_s(repairs.spread()),
                  .baseline = "curl + 4 x (openssl dgst + cp) && sync: " + spread_s(durable_repair_mixes.spread()),
                  .ratio = ratio,
                  .goal = "<= 0.8, downloads exact",
                  .goal_limit = {},
                  .met = ratio <= 0.8 && repair_exact,
                  .extra = repair_loads.text()});
  }

  // ---- 3: updates that change 5 % of the files --------------------------------
  Side<ProcessResult> mixes, durable_mixes;
  Side<ChildResult> updates;
  Loads update_loads;
  bool exact = true;
  std::string downloads;
  for (int r = 0; r < options.runs; ++r) {
    // Round 0 installs release 1 over release 0, round 1 installs release 2, and so on. The list
    // holds one release more than there are runs, so the last round still has a target.
    const Release& next = releases[static_cast<std::size_t>(r) + 1];
    std::vector<ReleaseFile> changed, unchanged;
    for (std::size_t i = 0; i < next.files.size(); ++i) {
      // Compared by position, since the changed files keep their path and size and differ only in
      // their hash.
      const bool is_changed = std::find(changed_indices.begin(), changed_indices.end(), i) != changed_indices.end();
      (is_changed ? changed : unchanged).push_back(next.files[i]);
    }
    const fs::path fetch_list = curl_list(work, "changed.curl", host, changed, copy_dest);
    const fs::path copy_list = path_list(work, "unchanged.paths", unchanged);
    // The source is the version installed when the side runs: the update's
    // unchanged files are the same in either.
    const auto mixed_command = [&] {
      // installed_version is called when the side runs, not when the round is set up: by then the
      // update may have gone first in this round and put a new version in place of the old.
      return curl_command(fetch_list) + " & c=$!; " +
             hash_copy_command(installed_version(games), copy_list, copy_dest) + "; x=$?; wait $c && [ $x = 0 ]";
    };
    const auto mixed_side = [&](Side<ProcessResult>& side, bool durable) {
      return [&, durable] {
        remove_tree(copy_dest);
        fs::create_directories(copy_dest);
        flush_to_disk();
        update_loads.add();
        const std::string command = durable ? "{ " + mixed_command() + "; } && sync" : mixed_command();
        auto result = run_baseline(command, work);
        side.add(result, result.wall_seconds);
        remove_tree(copy_dest);
      };
    };
    run_round(r, {mixed_side(mixes, false), mixed_side(durable_mixes, true), [&] {
                    flush_to_disk();
                    update_loads.add();
                    const std::size_t log_at = host.access_log().size();
                    auto updated = run_child("install", url, release_files[static_cast<std::size_t>(r) + 1], games, work);
                    const Served served = served_since(host, log_at);
                    // Two independent counts have to agree with the plan: the bytes nginx sent,
                    // and the total in the installer's last progress report.
                    exact = exact && served.object_bytes == changed_bytes && updated.bytes_total == changed_bytes;
                    if (!downloads.empty()) downloads += ", ";
                    downloads += std::to_string(served.object_bytes);
                    updates.add(updated, updated.process.wall_seconds);
                  }});
  }
  {
    const ChildResult* best_update = &updates.typical();
    const ProcessResult* best_mixed = &mixes.typical();
    // The memory note takes the worst update, while the I/O and CPU notes come from the run
    // nearest the median.
    const ChildResult* peak_update = &*std::max_element(
        updates.runs.begin(), updates.runs.end(), [](const ChildResult& a, const ChildResult& b) {
          return a.peak_rss_kib - a.idle_rss_kib < b.peak_rss_kib - b.idle_rss_kib;
        });
    char extra[768];
    std::snprintf(extra, sizeof extra,
                  "%s; changed %zu files, %llu bytes; downloaded per run: %s bytes (%s); disk reads %.3f B/B of the "
                  "release; CPU %.1f s vs baseline %.1f s; peak memory %.1f MiB above idle",
                  update_loads.text().c_str(), changed_indices.size(), static_cast<unsigned long long>(changed_bytes),
                  downloads.c_str(), exact ? "exact" : "NOT exact",
                  static_cast<double>(best_update->io.read_bytes) / static_cast<double>(total),
                  cpu_seconds(best_update->process.usage), cpu_seconds(best_mixed->usage),
                  mib(peak_update->peak_rss_kib) - mib(peak_update->idle_rss_kib));
    print_method("3: Installer::install of a release with 5 % of the files changed over the installed one; baseline "
                 "curl --parallel-max 4 fetching the changed objects while 4 x (openssl dgst + cp) copy the "
                 "unchanged files into a fresh folder, both at once; sides rotated each round");
    print_figure({.number = "3",
                  .what = "update changing 5 % of the files",
                  .measured = spread_s(updates.spread()),
                  .baseline = "curl + 4 x (openssl dgst + cp): " + spread_s(mixes.spread()),
                  .ratio = updates.spread().median / mixes.spread().median,
                  .goal = "- (the goal is on 3s), downloads exact",
                  .goal_limit = {},
                  .met = exact,
                  .extra = extra});
    print_method("3s: the same update; baseline the same fetches and copies followed by sync, so that both sides "
                 "end with the files on the disk");
    const double ratio = updates.spread().median / durable_mixes.spread().median;
    print_figure({.number = "3s",
                  .what = "durable update changing 5 % of the files",
                  .measured = spread_s(updates.spread()),
                  .baseline = "curl + 4 x (openssl dgst + cp) && sync: " + spread_s(durable_mixes.spread()),
                  .ratio = ratio,
                  .goal = "<= 0.8, downloads exact",
                  .goal_limit = {},
                  .met = ratio <= 0.8 && exact,
                  .extra = update_loads.text()});
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The child modes are looked for before the options are parsed. They take their arguments by
    // position, in the order run_child and run_downloads pass them.
    if (args.size() == 6 && args[0] == "--child") return child_main(args[1], args[2], args[3], args[4], args[5]);
    if (args.size() == 6 && args[0] == "--downloads") {
      return downloads_main(args[1], args[2], args[3], args[4], args[5]);
    }
    Options options;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      // Options come in pairs of a name and a value. runs is raised to at least 1, because the
      // medians, the typical runs and the diagnostic all need one recorded run.
      if (args[i] == "--work") options.work_base = args[i + 1];
      else if (args[i] == "--scale") options.scale = std::stod(args[i + 1]);
      else if (args[i] == "--runs") options.runs = std::max(1, std::stoi(args[i + 1]));
      else throw std::runtime_error("unknown option " + args[i]);
    }
    return driver_main(options);
  } catch (const std::exception& error) {
    // Errors thrown in driver_main arrive here after its locals have been destroyed, so the work
    // folder has been cleared by the time the message is printed.
    std::fprintf(stderr, "bench_store: %s\n", error.what());
    return 1;
  }
}
