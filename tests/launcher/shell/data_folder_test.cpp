/*
 * Checks the exact, case-sensitive scan of the command line for the update flag, and the choice of
 * data folder from environment variables. The folder test changes the environment of the whole
 * process, so code that reads those variables must not run beside it.
 */
#include "launcher/shell/data_folder.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace olvane_launcher;

TEST(DataFolder, AfterUpdateFlagAnywhereAndExact) {
  struct Case {
    std::vector<const char*> argv;
    bool expected;
  };
  const Case cases[] = {
      {{"olvane-launcher"}, false},
      {{"olvane-launcher", "--after-update"}, true},
      {{"olvane-launcher", "x", "--after-update", "y"}, true},
      {{"--after-update"}, true},  // the program path counts too
      {{"olvane-launcher", "--After-Update"}, false},
      {{"olvane-launcher", "--after-update "}, false},
      {{"olvane-launcher", "--after-update=1"}, false},
      {{"olvane-launcher", "--after-update\xff"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    // The last case passes a count of zero, and the message checks the size before it reads index
    // 1.
    EXPECT_EQ(has_after_update_flag(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
        << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

TEST(DataFolder, ApplicationDataOrTemporaryFolder) {
  const char* old_home = std::getenv("HOME");
  // Copied because later environment calls may overwrite what getenv points to; afterwards
  // old_home is only tested for null.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  DataFolder folder = data_folder();
  EXPECT_EQ(folder.path, "/srv/data/Olvane Launcher");
  EXPECT_FALSE(folder.in_temp);

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  ::setenv("TMPDIR", "/var/tmp", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  folder = data_folder();
  EXPECT_EQ(folder.path, "/var/tmp/Olvane Launcher");
  EXPECT_TRUE(folder.in_temp);

  ::unsetenv("TMPDIR");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
