#pragma once
// Small helpers shared by the tests: temporary folders, whole-file reads and
// writes, child processes and free loopback ports.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "olvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes the bytes to the file, creating its folders; throws on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole content of a file; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The whole content of a file, or nothing when it cannot be read (yet).
std::string file_or_empty(const std::filesystem::path& path);
// n bytes of a fixed pseudo-random pattern chosen by the seed.
std::string pattern_bytes(std::size_t n, unsigned seed = 1);
// The SHA-256 of the bytes as 64 lowercase hex digits.
std::string sha256_of(std::string_view bytes);

// Runs a program (looked up in PATH) to its end; its exit status, or -1.
// Standard output and error go to the given file when one is named.
int run_command(const std::vector<std::string>& argv, const std::filesystem::path& output = {});

// A child process that is killed (SIGTERM, then SIGKILL) and reaped when the
// object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output = {});
  // With `own_group`, the child leads a process group of its own, so that
  // a terminal's Ctrl-C reaches it only through its owner's stop().
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output, bool own_group);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
};

// Polls until the condition holds or the limit passes; whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// A TCP port on 127.0.0.1 that was free a moment ago. Another program may
// take it at any time: to stand for a port that nothing answers on, use
// closed_port().
int free_port();
// A TCP port on 127.0.0.1 that stays bound, never listening, for the rest of
// the test program: every connection to it is refused, and no other program
// can take it meanwhile, as one could a port freed again.
int closed_port();
// Waits until something accepts connections on 127.0.0.1:port.
bool wait_for_port(int port, std::chrono::milliseconds limit);

}  // namespace test_support
