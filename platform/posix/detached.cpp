#include "platform/detached.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

extern char** environ;

namespace platform {

DetachedStart start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_folder) {
  DetachedStart start;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int failure = posix_spawn_file_actions_init(&actions);
  if (failure != 0) {
    start.error = error_text(failure);
    return start;
  }
  failure = posix_spawnattr_init(&attributes);
  if (failure != 0) {
    posix_spawn_file_actions_destroy(&actions);
    start.error = error_text(failure);
    return start;
  }
  // The child gets the null device on 0, 1 and 2 and nothing else: no lock
  // file, listener socket or pipe of the launcher may outlive it in a game.
  if (failure == 0) failure = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (failure == 0) failure = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (failure == 0) failure = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (failure == 0) failure = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (failure == 0 && !working_folder.empty())
    failure = posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  // A session of its own: its own process group and no controlling terminal,
  // so that the launcher's terminal signals never reach it.
  if (failure == 0) failure = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                          POSIX_SPAWN_SETSIGDEF);
  sigset_t empty_mask;
  sigset_t all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  if (failure == 0) failure = posix_spawnattr_setsigmask(&attributes, &empty_mask);
  if (failure == 0) failure = posix_spawnattr_setsigdefault(&attributes, &all_signals);

  pid_t pid = -1;
  if (failure == 0) failure = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    start.error = error_text(failure);
    return start;
  }
  start.ok = true;
  start.process.pid = pid;
  // The child stays a zombie until it is collected, so the pidfd can be
  // opened even when it has already ended.
  // (glibc 2.36 declares pidfd_open without C linkage, so the call goes
  // through syscall; a pidfd is always close-on-exec.)
  start.process.end_handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return start;
}

void collect_ended(const DetachedProcess& process) {
  if (process.pid <= 0) return;
  int status = 0;
  while (waitpid(process.pid, &status, WNOHANG) < 0 && errno == EINTR) {
  }
}

void wait_ended(const DetachedProcess& process) {
  if (process.pid > 0) {
    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (process.end_handle >= 0) ::close(process.end_handle);
}

}  // namespace platform
