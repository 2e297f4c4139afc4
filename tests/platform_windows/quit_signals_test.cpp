#include <gtest/gtest.h>

#include "platform/quit_signals.h"
#include "support.h"

namespace {

TEST(WindowsQuitRequests, OneHandleThatDrainsWithoutBlocking) {
  std::error_code error;
  const int handle = platform::quit_request_handle(error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_GE(handle, 0);
  EXPECT_EQ(platform::quit_request_handle(error), handle);
  EXPECT_FALSE(platform_test::is_inheritable(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle))));
  // Nothing is waiting: this returns at once instead of waiting for a request.
  platform::drain_quit_requests(handle);
}

}  // namespace
