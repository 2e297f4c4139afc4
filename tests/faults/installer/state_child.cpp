// Writes state.json over and over, for the crash test: state n (n = 1, 2,
// ...) names the folder "1.0.0-n" and holds a release of 2,000 files, so each
// write takes a while. After each write it prints "wrote n". It runs until
// it is killed.
//
//   faults_state_child STATE_FILE
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/installer/install_state.h"

int main(int argc, char** argv) {
  using namespace launcher_core;
  if (argc != 2) {
    std::fprintf(stderr, "usage: faults_state_child STATE_FILE\n");
    return 2;
  }
  InstallState state;
  state.release.schema = 1;
  state.release.kind = "release";
  state.release.game = "moss";
  state.release.channel = "stable";
  state.release.platform = Platform::LinuxX64;
  state.release.version = "1.0.0";
  state.release.published_at = *parse_timestamp("2026-01-01T00:00:00Z");
  state.release.launch.path = "bin/file-0";
  for (int i = 0; i < 2000; ++i)
    state.release.files.push_back({"bin/file-" + std::to_string(i), std::string(64, 'a'), 1, false});
  state.installed_at = state.release.published_at;
  for (unsigned long n = 1;; ++n) {
    state.dir = "1.0.0-" + std::to_string(n);
    if (auto failed = write_install_state_blocking(argv[1], state)) {
      std::fprintf(stderr, "failed %s\n", failed.message().c_str());
      return 1;
    }
    const std::string line = "wrote " + std::to_string(n) + "\n";
    if (::write(1, line.data(), line.size()) < 0) return 3;
  }
}
