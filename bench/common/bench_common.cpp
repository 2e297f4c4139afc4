/*
 * Starts child processes and measures them, reads kernel counters from /proc, generates repeatable
 * random bytes, and turns timings into report rows on stdout. A run goes through run_process,
 * which yields wall time and an rusage; cpu_seconds reduces the latter to one number, spread_of
 * condenses the repeated runs, and the spread_ms or spread_s text ends up in a Figure for
 * print_figure. The functions share no state of their own; only FastRandom carries state between
 * calls.
 */
#include "bench/common/bench_common.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace olvane_bench {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    // An inherited variable that extra_env also names is left out here, so the child sees one
    // entry for it, the overriding one.
    if (options.extra_env.count(std::string(name)) == 0) env_strings.emplace_back(text);
  }
  for (const auto& [name, value] : options.extra_env) env_strings.push_back(name + "=" + value);
  // envp and argp hold raw pointers into env_strings and args, so neither vector may grow or
  // change from here until the spawn has returned. args is a copy because the spawn call takes
  // non-const char pointers.
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = options.output.empty() ? std::string("/dev/null") : options.output.string();
  // File actions run in the child in the order added. Output is opened before the directory
  // change, so a relative output path is resolved against the caller's directory, not working_dir.
  // Descriptor 1 must be open before it is duplicated onto 2, which makes both streams share one
  // file offset.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

  ProcessResult result;
  const double start = now_seconds();
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno, hence strerror on the result.
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  int status = 0;
  // A signal can interrupt the wait while the child is still running; EINTR therefore just waits
  // again.
  while (::wait4(pid, &status, 0, &result.usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  result.wall_seconds = now_seconds() - start;
  // An exit code of 3 stays 3, while a child killed by signal 9 gives 137, as a shell would report
  // it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult run_shell(const std::string& command, const ProcessOptions& options) {
  return run_process({"/bin/sh", "-c", command}, options);
}

std::filesystem::path self_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

namespace {

std::string proc_path(pid_t pid, std::string_view file) {
  return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + std::string(file);
}

}  // namespace

// The file is a list of name and number pairs, and the names keep their colon when split at white
// space. Names not listed here are skipped, and a file that can't be opened leaves all counters at
// zero.
IoCounters read_io(pid_t pid) {
  IoCounters counters;
  std::ifstream in(proc_path(pid, "io"));
  std::string name;
  std::uint64_t value = 0;
  while (in >> name >> value) {
    if (name == "rchar:") counters.rchar = value;
    if (name == "wchar:") counters.wchar = value;
    if (name == "read_bytes:") counters.read_bytes = value;
    if (name == "write_bytes:") counters.write_bytes = value;
  }
  return counters;
}

std::uint64_t status_kib(std::string_view field, pid_t pid) {
  std::ifstream in(proc_path(pid, "status"));
  std::string line;
  // The colon makes the whole field name match, not just its beginning. strtoull then skips the
  // padding and stops at the unit after the number.
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

namespace {
// k must be from 1 to 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
// Advances x in place, so repeated calls on the same variable give different words.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
}  // namespace

FastRandom::FastRandom(std::uint64_t seed) {
  // The generator would be stuck at zero if its whole state were zero. Mixing maps different
  // inputs to different outputs, so at most one of these four words can be zero, even for seed 0.
  for (auto& word : s_) word = splitmix(seed);
}

std::uint64_t FastRandom::next() {
  // Both result and t need s_[1] as it was before the update, so they are taken before the XOR
  // steps, whose order matters too.
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

void FastRandom::fill(std::span<std::uint8_t> bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = next();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  // A tail uses part of one more word and drops the rest: 13 bytes take two words. Filling 5 and
  // then 8 bytes thus gives different data from filling 13 at once.
  if (i < bytes.size()) {
    const std::uint64_t word = next();
    std::memcpy(bytes.data() + i, &word, bytes.size() - i);
  }
}

std::string format_bytes(std::uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Whole values print without decimals: 1536 becomes "1.50 KiB", but 2048 becomes "2 KiB". Beyond
  // TiB the number simply grows.
  if (unit == 0 || value == static_cast<double>(static_cast<std::uint64_t>(value))) {
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.2f %s", value, units[unit]);
  }
  return text;
}

std::string machine_line() {
  std::string cpu = "unknown CPU";
  {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("model name", 0) == 0) {
        cpu = line.substr(line.find(':') + 2);
        break;
      }
    }
  }
  // The first line of /proc/meminfo is the total memory in KiB, so one name and one number are
  // enough.
  const std::uint64_t mem_kib = [] {
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::uint64_t value = 0;
    in >> name >> value;
    return value;
  }();
  std::ostringstream out;
  out << "nproc " << std::thread::hardware_concurrency() << ", " << cpu << ", " << format_bytes(mem_kib * 1024)
      << " RAM";
  return out.str();
}

std::uint64_t free_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  // f_bavail counts what unprivileged users may use, in units of f_frsize; it is widened first so
  // the product is computed in 64 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

void flush_to_disk() { ::sync(); }

Spread spread_of(std::vector<double> values) {
  Spread spread;
  spread.runs = values.size();
  // Returning here keeps front, back and the middle index off an empty vector; the zeros come with
  // runs = 0.
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An even count averages the two middle values: 1, 2, 4, 10 gives 3.
  spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  spread.min = values.front();
  spread.max = values.back();
  return spread;
}

std::string spread_ms(const Spread& spread) {
  char text[96];
  std::snprintf(text, sizeof text, "%.0f ms (%.0f-%.0f)", spread.median * 1000, spread.min * 1000, spread.max * 1000);
  return text;
}

std::string spread_s(const Spread& spread) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f s (%.2f-%.2f)", spread.median, spread.min, spread.max);
  return text;
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void print_figure(const Figure& figure) {
  std::string ratio = "-";
  std::string verdict;
  if (figure.ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *figure.ratio);
    ratio = text;
  }
  // An explicit met wins over the ratio, and with neither a met nor both ratio and limit no
  // verdict is printed. The comparison uses the unrounded ratio: 1.254 against 1.25 shows as 1.25
  // yet is missed.
  if (figure.met) {
    verdict = *figure.met ? " (met)" : " (missed)";
  } else if (figure.ratio && figure.goal_limit) {
    verdict = *figure.ratio <= *figure.goal_limit ? " (met)" : " (missed)";
  }
  std::printf("| %s | %s | %s | %s | %s | %s%s | %s |\n", figure.number.c_str(), figure.what.c_str(),
              figure.measured.c_str(), figure.baseline.c_str(), ratio.c_str(), figure.goal.c_str(), verdict.c_str(),
              figure.extra.c_str());
  std::fflush(stdout);
}

void print_not_measured(std::string_view number, std::string_view what, std::string_view why) {
  // A string_view need not end in a null byte, so each length is passed to printf.
  std::printf("| %.*s | %.*s | not measured: %.*s | - | - | - | - |\n", static_cast<int>(number.size()), number.data(),
              static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()), why.data());
  std::fflush(stdout);
}

void print_method(std::string_view text) {
  std::printf("method: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

std::string shell_quote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'. An empty word still yields a pair of quotes.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace olvane_bench
