// Saves account.json over and over, for the crash test: record n (n = 1, 2,
// ...) has the label "record n", a token per game and its other maps filled,
// so that each save writes a file of some size. After each save it writes
// "saved n" on standard output. It runs until it is killed.
//
//   faults_account_child DATA_FOLDER KEY_FILE
#include <unistd.h>

#include <cstdio>
#include <string>

#include "launcher/account/account_file.h"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(1, text.data(), text.size()) < 0) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace olvane_launcher::account;
  if (argc != 3) {
    std::fprintf(stderr, "usage: faults_account_child DATA_FOLDER KEY_FILE\n");
    return 2;
  }
  auto protection = key_file_token_protection(argv[2]);
  const AccountFiles files = system_account_files();
  const auto path = account_file_path(argv[1]);
  for (unsigned long n = 1;; ++n) {
    Stored stored;
    stored.issuer = "https://accounts.olvane.test";
    stored.subject = "subject-1";
    stored.label = "record " + std::to_string(n);
    stored.token = "session-" + std::to_string(n);
    stored.admin = n % 2 == 0;
    for (int game = 0; game < 200; ++game) {
      const std::string id = "game-" + std::to_string(game);
      stored.games[id] = "game-token-" + std::to_string(n) + "-" + std::to_string(game);
      stored.allowed[id] = (n + game) % 2 == 0;
    }
    auto text = account_file_text(stored, *protection);
    if (!text) {
      say("failed " + text.error());
      return 1;
    }
    if (auto written = files.write(path, *text); !written) {
      say("failed " + written.error());
      return 1;
    }
    say("saved " + std::to_string(n));
  }
}
