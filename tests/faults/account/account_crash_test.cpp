// kill -9 of a process that saves account.json again and again, twenty
// times, between saves and inside them: the file always reads as a whole
// record, the last one saved or the one being saved.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>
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
  auto temporary_files = [&data] {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(data, ignored))
      if (entry.path().filename() != "account.json") names.insert(entry.path().filename().string());
    return names;
  };
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Every other kill as soon as a save is announced (between two saves),
    // the others as soon as a save's temporary file appears (inside a save,
    // before its rename).
    const bool inside_save = kill % 2 == 1;
    const std::set<std::string> left_before = temporary_files();
    const fs::path out = dir / ("child-" + std::to_string(kill) + ".txt");
    test_support::ChildProcess child({ACCOUNT_CHILD, data.string(), key.string()}, out);
    const unsigned long wait_for = 1 + static_cast<unsigned long>(kill);
    bool marked = false;
    for (int i = 0; i < 200'000 && !marked && child.running(); ++i) {
      const bool saved = last_saved(fs::exists(out) ? test_support::read_file(out) : "") >= wait_for;
      marked = saved && (!inside_save || temporary_files().size() > left_before.size());
    }
    ASSERT_TRUE(marked) << test_support::read_file(out);
    ::kill(child.pid(), SIGKILL);
    while (child.running()) std::this_thread::sleep_for(1ms);
    const unsigned long last = last_saved(test_support::read_file(out));

    auto loaded = read_account_file(test_support::read_file(account_file_path(data)), *protection);
    ASSERT_TRUE(loaded) << "account.json does not read after the kill";
    // The record is the last one announced, or the one whose save was under
    // way when the process died (each run starts again at 1, and a run
    // always gets past the last record of the one before).
    const unsigned long n = std::stoul(loaded->stored.label.substr(7));
    EXPECT_TRUE(n == last || n == last + 1) << "record " << n << " after saved " << last;
    EXPECT_EQ(loaded->stored.token, "session-" + std::to_string(n));
    EXPECT_EQ(loaded->stored.games.size(), 200u);
    EXPECT_FALSE(loaded->plain_tokens);
  }
  // Nothing but account.json and the temporary files of killed saves.
  const std::set<std::string> left = temporary_files();
  for (const std::string& name : left) EXPECT_TRUE(name.starts_with(".account.json.")) << name;
  EXPECT_GE(left.size(), 1u);
}

}  // namespace
}  // namespace olvane_launcher::account
