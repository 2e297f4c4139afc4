#pragma once
// A run of a whole launcher executable as a child process, for the tests that
// start the real program: the environment the test gives and nothing of its
// own, no standard input, standard output and error together in one file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The environment of a launcher in a test: its data under `home`, the
// offscreen Qt platform, and nothing else of the test's own environment but
// the sanitizers' options.
std::map<std::string, std::string> launcher_environment(const std::filesystem::path& home);

class LauncherProcess {
 public:
  LauncherProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
                  const std::map<std::string, std::string>& environment, std::filesystem::path output);
  ~LauncherProcess();  // kills the process (SIGKILL) when it still runs, and reaps it
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int number);
  // The exit code once the process has ended (within the limit), or nothing.
  // A process ended by a signal gives 128 + the signal number.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // What the process has written so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

}  // namespace test_support
