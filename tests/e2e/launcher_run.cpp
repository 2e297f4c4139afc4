/*
 * Starts a program with posix_spawn, collects its exit without blocking and reads back what it
 * printed. running() makes the only waitpid call and keeps the result in status_; signal(), wait()
 * and the destructor ask it first, so a child already collected is not signalled again.
 */
#include "launcher_run.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/support.h"

namespace e2e {

namespace fs = std::filesystem;

LauncherRun::LauncherRun(const fs::path& program, const std::map<std::string, std::string>& environment,
                         fs::path output)
    : output_(std::move(output)) {
  std::string path = program.string();
  std::vector<char*> argv{path.data(), nullptr};
  std::vector<std::string> pairs;
  for (const auto& [name, value] : environment) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken once pairs is complete, because a growing vector would move its
  // strings.
  for (std::string& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A pid of -1 makes running() false, so wait() returns at once with no exit code.
  if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

LauncherRun::~LauncherRun() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

bool LauncherRun::running() {
  if (pid_ < 0 || status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // A child ended by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

void LauncherRun::signal(int number) {
  if (running()) ::kill(pid_, number);
}

std::optional<int> LauncherRun::wait(std::chrono::milliseconds limit) {
  eventually([this] { return !running(); }, limit);
  return status_;
}

std::string LauncherRun::output() const {
  try {
    return test_support::read_file(output_);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace e2e
