/*
 * Starts a program with a chosen environment and follows it until it ends. running() is the
 * centre: it polls waitpid and stores the exit code, and signal, wait and the destructor go
 * through it. Once status_ is set or the start has failed, no signal is sent, so pid_ is signalled
 * only while it belongs to this child.
 */
#include "tests/support/launcher_process.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/support.h"

namespace test_support {

std::map<std::string, std::string> launcher_environment(const std::filesystem::path& home) {
  std::map<std::string, std::string> environment{
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"QT_QUICK_BACKEND", "software"},
      {"PATH", "/usr/bin:/bin"},
  };
  // Under the sanitizer run the launcher reports with the same options and
  // suppressions as the test itself.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  return environment;
}

LauncherProcess::LauncherProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
                                 const std::map<std::string, std::string>& environment,
                                 std::filesystem::path output)
    : output_(std::move(output)) {
  arguments.insert(arguments.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> pairs;
  for (const auto& [name, value] : environment) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Taken only after pairs is complete, since a growing vector moves its strings and could leave
  // the pointers dangling.
  for (std::string& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Follows the open of 1, so both streams share one file and one write position.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -1 marks a failed start; running() then gives false and wait() nothing.
  if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

LauncherProcess::~LauncherProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

bool LauncherProcess::running() {
  if (pid_ < 0 || status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // Exit code 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

void LauncherProcess::signal(int number) {
  if (running()) ::kill(pid_, number);
}

std::optional<int> LauncherProcess::wait(std::chrono::milliseconds limit) {
  // The running() call is what stores status_; if the process outlives the limit, it is still
  // empty.
  eventually([this] { return !running(); }, limit);
  return status_;
}

std::string LauncherProcess::output() const { return file_or_empty(output_); }

}  // namespace test_support
