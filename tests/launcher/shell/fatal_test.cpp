/*
 * Runs each stop in a death-test child, since the call ends its process, and matches exit code 101
 * and the whole error text.
 */
#include "launcher/shell/fatal.h"

#include <gtest/gtest.h>

namespace {

TEST(FatalStop, WritesItsTextAndEndsWith101) {
  EXPECT_EXIT(olvane_launcher::fatal_stop("an async runtime", "Resource temporarily unavailable"),
              ::testing::ExitedWithCode(101), "^fatal: an async runtime: Resource temporarily unavailable\n$");
  EXPECT_EXIT(olvane_launcher::fatal_stop("the shipped catalog compiles"), ::testing::ExitedWithCode(101),
              "^fatal: the shipped catalog compiles\n$");
}

}  // namespace
