// The process's application id, as the taskbar groups its windows by it.
#include <gtest/gtest.h>

#include "platform/app_id.h"

namespace {

TEST(AppId, SetForTheProcessAndReadBack) {
  EXPECT_EQ(platform::set_application_id("com.olvane.launcher"), "");
  EXPECT_NE(platform::set_application_id(std::string_view("\xff\xfe", 2)), "") << "not UTF-8";
  const std::string id = platform::application_id();
  // Wine keeps the id without reporting it back; Windows reports it.
  if (id.empty()) GTEST_SKIP() << "this system does not report the process's application id";
  EXPECT_EQ(id, "com.olvane.launcher");
}

}  // namespace
