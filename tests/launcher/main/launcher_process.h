#pragma once
// Starting the real launcher executable with an environment of the test's
// choosing, its standard output and error going to a file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace launcher_test {

// A fresh folder, removed with its content when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// The environment of a launcher in a test: its data under `home`, the
// offscreen Qt platform, and nothing else of the test's own environment.
std::map<std::string, std::string> launcher_environment(const std::filesystem::path& home);

class LauncherProcess {
 public:
  LauncherProcess(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment,
                  std::filesystem::path output);
  ~LauncherProcess();  // kills the process when it still runs
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int number);
  // The exit code once the process has ended (within the limit), or nothing.
  // A process ended by a signal gives 128 + the signal number.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // What the process has written so far.
  std::string output() const { return read_file(output_); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// Waits (within the limit) until the condition holds.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace launcher_test
