// kill -9 of a process that saves account.json again and again, twenty
// times at whatever point each save has reached: the file always reads as a
// whole record, the last one saved or the one being saved.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/account/account_file.h"
#include "tests/support/support.h"

namespace olvane_launcher::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The largest n of the complete "saved n" lines in the output, or 0.
unsigned long last_saved(const std::string& output) {
  unsigned long last = 0;
  for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = output.substr(at, end - at);
    if (line.starts_with("saved ")) last = std::max(last, std::stoul(line.substr(6)));
  }
  return last;
}

TEST(AccountCrash, AKilledSaveLeavesTheOldOrTheNewRecord) {
  test_support::TempDir dir{"olvane-account-crash"};
  const fs::path data = dir / "data";
  const fs::path key = dir / "key";
  auto protection = key_file_token_protection(key.string());
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const fs::path out = dir / ("child-" + std::to_string(kill) + ".txt");
    test_support::ChildProcess child({ACCOUNT_CHILD, data.string(), key.string()}, out);
    // Kill after a different number of saves each time; the saves go on
    // while the test reads, so the kill lands anywhere in a save.
    const unsigned long wait_for = 1 + static_cast<unsigned long>(kill) * 3;
    unsigned long saved = 0;
    for (int i = 0; i < 20'000 && saved < wait_for; ++i) {
      if (!child.running()) break;
      saved = last_saved(fs::exists(out) ? test_support::read_file(out) : "");
      if (saved < wait_for) std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(saved, wait_for) << test_support::read_file(out);
    ::kill(child.pid(), SIGKILL);
    while (child.running()) std::this_thread::sleep_for(1ms);
    const unsigned long last = last_saved(test_support::read_file(out));

    auto loaded = read_account_file(test_support::read_file(account_file_path(data)), *protection);
    ASSERT_TRUE(loaded) << "account.json does not read after the kill";
    // The record is the last one announced, or the one whose save was under
    // way when the process died (a record of an earlier run cannot be there:
    // each run starts again at 1 and the last record is never older).
    const unsigned long n = std::stoul(loaded->stored.label.substr(7));
    EXPECT_TRUE(n == last || n == last + 1) << "record " << n << " after saved " << last;
    EXPECT_EQ(loaded->stored.token, "session-" + std::to_string(n));
    EXPECT_EQ(loaded->stored.games.size(), 200u);
    EXPECT_FALSE(loaded->plain_tokens);
  }
  // Nothing but account.json and the temporary files of killed saves.
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "account.json" || name.find(".tmp") != std::string::npos ||
                name.starts_with(".account.json"))
        << name;
  }
}

}  // namespace
}  // namespace olvane_launcher::account
