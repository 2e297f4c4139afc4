// olvane-local-host ROOT [--launcher EXECUTABLE VERSION]
//
// Fills ROOT with a signed catalog of the five games, releases of small test
// games and (with --launcher) a launcher release, serves it with nginx on
// 127.0.0.1, runs an accounts host with one demo account beside it until
// SIGINT or SIGTERM, and writes ROOT/launcher.env: the variables that point
// olvane-launcher-local at both hosts.
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

#include "tools/fake_accounts/demo_accounts.h"
#include "tools/local_host/local_host.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::cerr << "usage: olvane-local-host ROOT [--launcher EXECUTABLE VERSION]\n";
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    olvane_fake::DemoAccounts accounts;
    olvane_local_host::LocalHost host{std::filesystem::absolute(argv[1]), accounts.host().base_url()};
    if (argc == 5) {
      if (std::string(argv[2]) != "--launcher") {
        std::cerr << "usage: olvane-local-host ROOT [--launcher EXECUTABLE VERSION]\n";
        return 2;
      }
      host.publish_launcher(argv[3], argv[4]);
    }
    const auto env_path = host.root() / "launcher.env";
    std::ofstream env(env_path);
    for (const auto& [name, value] : host.launcher_environment(accounts.host().base_url()))
      env << name << "='" << value << "'\n";
    env.close();
    std::cout << "Serving " << (host.root() / "www").string() << " at " << host.release_root() << "\n"
              << "Release key " << host.key_id() << " in " << host.key_pem().string() << "\n"
              << "Accounts host at " << accounts.host().base_url() << ": sign in with "
              << accounts.account().email << " and the password " << accounts.account().password << "\n"
              << "Launcher settings in " << env_path.string() << "\n"
              << "Game starts are recorded in " << (host.root() / "played").string() << "\n"
              << std::flush;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& failure) {
    std::cerr << "olvane-local-host: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
