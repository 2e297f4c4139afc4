// The library's state view: what its holder asks to start waits until the
// lock is released, so a task that takes the lock never meets it held by
// the thread that started it.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "launcher/library/library.h"

namespace library_test {
namespace {

using namespace olvane_launcher;

launcher_core::Task<void> mark(bool& ran) {
  ran = true;
  co_return;
}

TEST(LibraryState, TasksAskedForUnderTheLockStartOnceItIsReleased) {
  // One thread drives everything: a task posted while the lock is held
  // would run inside the first poll.
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  UiChannel<Unit> changed = changed_channel();
  UiChannel<UiRequest> requests = ui_request_channel();
  LibraryParts parts;
  parts.changed = changed.sender;
  parts.ui_requests = requests.sender;
  parts.executor = io.get_executor();
  parts.blocking_pool = &pool;
  Library library(std::move(parts));

  bool first = false;
  bool second = false;
  {
    auto state = library.lock_state();
    state.start_after_unlock(mark(first), std::nullopt, "olvane_launcher::library");
    state.start_after_unlock(mark(second), launcher_core::CancelToken{}, "olvane_launcher::library");
    io.poll();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
  }
  io.restart();
  io.poll();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace library_test
