#pragma once
// One run of a launcher executable as a child process with a chosen
// environment, its standard output and error in a file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class LauncherRun {
 public:
  LauncherRun(const std::filesystem::path& program, const std::map<std::string, std::string>& environment,
              std::filesystem::path output);
  ~LauncherRun();
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  bool running();
  void signal(int number);
  // The exit code (128 + signal when killed), once it has ended within the
  // limit.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// Polls until the condition holds or the limit passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace e2e

#include <thread>

template <class F>
bool e2e::eventually(F condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}
