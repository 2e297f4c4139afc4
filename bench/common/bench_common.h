#pragma once
// Shared pieces of the benchmarks: child processes timed from exec to exit
// with their resource use, the process's own I/O and memory counters, a fast
// pseudo-random byte source for data sets, and the one-line report format.
//
// Every figure is printed as one Markdown table row:
//   | figure | what | measured | baseline | ratio | goal | extra |
// and every benchmark prints its method in one line starting "method:".
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvane_bench {

// Seconds on the monotonic clock.
double now_seconds();

struct ProcessResult {
  int status = -1;  // exit code, or 128 + signal
  double wall_seconds = 0;
  rusage usage{};   // of the child and every descendant it waited for
};

struct ProcessOptions {
  std::filesystem::path output;       // stdout and stderr, or /dev/null when empty
  std::filesystem::path working_dir;  // the caller's when empty
  std::map<std::string, std::string> extra_env;
};

// Runs the program (argv[0] looked up in PATH) to its end, timing it from
// just before the spawn to the reaping of the child.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs a shell command line with /bin/sh -c.
ProcessResult run_shell(const std::string& command, const ProcessOptions& options = {});

// The path of the running executable.
std::filesystem::path self_executable();

// /proc/self/io.
struct IoCounters {
  std::uint64_t rchar = 0;        // bytes through read-like calls on files, page cache included
  std::uint64_t wchar = 0;
  std::uint64_t read_bytes = 0;   // bytes fetched from the storage layer (page-cache hits excluded)
  std::uint64_t write_bytes = 0;
};
IoCounters read_io(pid_t pid = 0);  // 0: this process

// A "Vm..." field of /proc/<pid>/status in KiB (VmRSS, VmHWM), or 0.
std::uint64_t status_kib(std::string_view field, pid_t pid = 0);
// Resets this process's VmHWM to its current VmRSS.
void reset_peak_rss();

// xoshiro256**: fast, good enough for incompressible test data.
class FastRandom {
 public:
  explicit FastRandom(std::uint64_t seed);
  std::uint64_t next();
  // Fills the bytes (any length).
  void fill(std::span<std::uint8_t> bytes);

 private:
  std::uint64_t s_[4];
};

// "3.96 GiB", "512 MiB", "4 KiB", "100 B".
std::string format_bytes(std::uint64_t bytes);

// "nproc 15, AMD EPYC, 23.4 GiB RAM".
std::string machine_line();

// Free bytes on the volume of the path, or 0.
std::uint64_t free_bytes(const std::filesystem::path& path);

// Writes every dirty page to disk (sync), so that an earlier phase's writes
// are not written back during the next timed phase.
void flush_to_disk();

// The median of a side's runs with the fastest and slowest of them.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
  std::size_t runs = 0;
};
Spread spread_of(std::vector<double> values);
// "212 ms (198-240)" for seconds shown in milliseconds, "4.12 s (4.01-4.30)"
// for seconds shown in seconds.
std::string spread_ms(const Spread& spread);
std::string spread_s(const Spread& spread);

// Seconds of user and system CPU in a resource record.
double cpu_seconds(const rusage& usage);

struct Figure {
  std::string number;    // "1", "6", ...
  std::string what;      // what was measured
  std::string measured;  // "6.12 s"
  std::string baseline;  // "curl ...: 5.40 s"
  std::optional<double> ratio;
  std::string goal;      // "<= 1.25"
  std::optional<double> goal_limit;
  // Set for a goal that is not a ratio; otherwise ratio <= goal_limit.
  std::optional<bool> met;
  std::string extra;     // further figures, free text
};
// Prints the figure's table row, with "met" or "missed" against the goal.
void print_figure(const Figure& figure);
// Prints "| n | what | not measured: why | ... |".
void print_not_measured(std::string_view number, std::string_view what, std::string_view why);
// Prints "method: ...".
void print_method(std::string_view text);

// Quotes a word for /bin/sh.
std::string shell_quote(std::string_view word);

}  // namespace olvane_bench
