// olvane-local-host ROOT [--demo] [--launcher EXECUTABLE VERSION] [--start EXECUTABLE]
//
// Fills ROOT with a signed catalog of the five games, releases of test
// games and (with --launcher) a launcher release, serves it with nginx on
// 127.0.0.1 beside an accounts host with one demo account, and writes
// ROOT/launcher.env: the variables that point olvane-launcher-local at both
// hosts. Codes that the accounts host would e-mail are printed.
//
// --demo serves the demo content: a large game, an update ready for a game
// installed at an older version, and game files at a pace a user can watch
// (OLVANE_DEMO_GAME_MIB, default 400, the large game's size, and
// OLVANE_DEMO_MIB_PER_SECOND, default 4, each download's pace).
//
// With --start, the executable is copied to ROOT/app/olvane-launcher and
// started with the data folder ROOT/data (the older version of the update
// game installed there at first); the hosts then serve as long as any
// launcher of that folder runs, the ones it restarted into after an update
// included, and the program exits with the status of the last one. Without
// it, they serve until SIGINT or SIGTERM. Either signal ends the launchers
// of the run too. A failure exits non-zero with its sentence.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"
#include "tools/fake_accounts/demo_accounts.h"
#include "tools/local_host/local_host.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char usage[] = "usage: olvane-local-host ROOT [--demo] [--launcher EXECUTABLE VERSION] [--start EXECUTABLE]\n";

std::uint64_t mib_setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback << 20;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !(value > 0) || value > 1e6)
    throw std::runtime_error(std::string(name) + " is a number of MiB above 0, not \"" + text + "\"");
  return static_cast<std::uint64_t>(value * (1 << 20));
}

// The processes whose program is a file of `folder` (the launcher, or its
// previous executable kept beside it by an update).
std::set<pid_t> processes_running_from(const fs::path& folder) {
  std::set<pid_t> found;
  const std::string prefix = folder.string() + "/";
  std::error_code unlisted;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", unlisted)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const std::string program = fs::read_symlink(entry.path() / "exe", unreadable).string();
    if (!unreadable && program.rfind(prefix, 0) == 0) found.insert(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

pid_t spawn(const fs::path& program, const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) environment[name] = value;
  std::vector<std::string> texts;
  for (const auto& [name, value] : environment) texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  // The launcher gets the signals this program keeps blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int failure = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(failure));
  return pid;
}

// Waits for the next SIGINT or SIGTERM for up to `limit`; true when one came.
bool stop_requested(const sigset_t& stop, std::chrono::milliseconds limit) {
  const timespec wait{0, static_cast<long>(std::chrono::nanoseconds(limit).count())};
  return sigtimedwait(&stop, nullptr, &wait) > 0;
}

// Runs the launcher and the ones it restarts into until none is left, or
// until a stop signal (then ends them). The status of the last one to end.
int run_launchers(const fs::path& app, const fs::path& executable, const std::map<std::string, std::string>& environment,
                  const sigset_t& stop) {
  // A launcher restarting into its update starts the new one and quits: the
  // new one is then this program's child, so that its end is seen here.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::set<pid_t> known{spawn(executable, environment)};
  int status = 0;
  auto reap = [&] {
    for (auto pid = known.begin(); pid != known.end();) {
      int ended = 0;
      const pid_t got = ::waitpid(*pid, &ended, WNOHANG);
      if (got == *pid) {
        status = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended);
        pid = known.erase(pid);
      } else if (got < 0) {
        pid = known.erase(pid);
      } else {
        ++pid;
      }
    }
  };
  while (true) {
    if (stop_requested(stop, 50ms)) break;
    reap();
    const std::set<pid_t> running = processes_running_from(app);
    known.insert(running.begin(), running.end());
    if (running.empty()) {
      reap();
      return status;
    }
  }
  // Stopped: every launcher of the run is asked to quit, and killed when it
  // has not within a second.
  for (pid_t pid : processes_running_from(app)) ::kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < end && !processes_running_from(app).empty()) {
    std::this_thread::sleep_for(20ms);
    reap();
  }
  for (pid_t pid : processes_running_from(app)) ::kill(pid, SIGKILL);
  reap();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << usage;
    return 2;
  }
  fs::path root = args[0];
  bool demo = false;
  std::optional<std::pair<std::string, std::string>> launcher_release;
  std::optional<fs::path> start;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--demo") {
      demo = true;
    } else if (args[i] == "--launcher" && i + 2 < args.size()) {
      launcher_release.emplace(args[i + 1], args[i + 2]);
      i += 2;
    } else if (args[i] == "--start" && i + 1 < args.size()) {
      start = fs::absolute(args[++i]);
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // The launcher's own children (games) are not this program's business.
  signal(SIGPIPE, SIG_IGN);
  try {
    root = fs::absolute(root);
    olvane_local_host::DemoContent content;
    if (demo) {
      content.large_game_bytes = mib_setting("OLVANE_DEMO_GAME_MIB", 400);
      content.bytes_per_second = mib_setting("OLVANE_DEMO_MIB_PER_SECOND", 4);
    }
    content.own_process_group = true;
    olvane_fake::DemoAccounts accounts({}, [](const olvane_fake::MailedCode& mail) {
      std::cout << "E-mail to " << mail.email << ": your code "
                << (mail.purpose == "account" ? "to create your Olvane account" : "to reset your Olvane password")
                << " is " << mail.code << "\n"
                << std::flush;
    });
    if (demo) std::cout << "Preparing the demo games in " << root.string() << "\n" << std::flush;
    olvane_local_host::LocalHost host{root, accounts.host().base_url(), content};
    if (launcher_release) host.publish_launcher(launcher_release->first, launcher_release->second);
    const std::map<std::string, std::string> environment = host.launcher_environment(accounts.host().base_url());
    {
      const fs::path partial = root / "launcher.env.tmp";
      std::ofstream env(partial);
      for (const auto& [name, value] : environment) env << name << "='" << value << "'\n";
      env.close();
      if (!env) throw std::runtime_error("cannot write " + partial.string());
      fs::rename(partial, root / "launcher.env");
    }
    std::cout << "Serving " << (root / "www").string() << " at " << host.release_root() << "\n"
              << "Accounts host at " << accounts.host().base_url() << "\n"
              << "Launcher settings in " << (root / "launcher.env").string() << "\n"
              << "Game starts are recorded in " << (root / "played").string() << "\n"
              << "Codes the accounts host would e-mail are printed here.\n"
              << "\nSign in with " << accounts.account().email << " and the password "
              << accounts.account().password << "\n"
              << std::flush;
    if (!start) {
      int signal = 0;
      sigwait(&stop, &signal);
      return 0;
    }
    const fs::path app = root / "app";
    const fs::path data = root / "data";
    fs::create_directories(app);
    // This build's launcher each time, also after an earlier run updated it.
    fs::copy_file(*start, app / "olvane-launcher", fs::copy_options::overwrite_existing);
    host.preinstall(data / "Olvane Launcher" / "Games");
    std::map<std::string, std::string> launcher_env = environment;
    launcher_env["XDG_DATA_HOME"] = data.string();
    launcher_env["no_proxy"] = "127.0.0.1";
    // A session without a runtime folder (a root shell, a container) gets
    // one of the run's own, as a desktop session would give it.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime == nullptr || *runtime == '\0') {
      const fs::path folder = root / "runtime";
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
      launcher_env["XDG_RUNTIME_DIR"] = folder.string();
    }
    return run_launchers(app, app / "olvane-launcher", launcher_env, stop);
  } catch (const std::exception& failure) {
    std::cerr << "olvane-local-host: " << failure.what() << "\n";
    return 1;
  }
}
