/*
 * Checks that a parallel loop calls its body once per index, on pool threads and on the caller,
 * and returns only when the calls are done. The caller works through indices too, so the loop ends
 * even if no pool thread is free. A throwing index doesn't stop the others; one exception is
 * rethrown at the end. Without a pool the loop runs in order on the caller.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/runtime/runtime.h"

namespace launcher_core {
namespace {

using namespace std::chrono_literals;

TEST(Parallel, RunsEveryIndexOnceOverThePool) {
  boost::asio::thread_pool pool(4);
  std::vector<std::atomic<int>> runs(5000);
  std::atomic<int> other_threads{0};
  const auto caller = std::this_thread::get_id();
  parallel_on(pool, 4).for_each(runs.size(), [&](std::size_t i) {
    runs[i].fetch_add(1);
    if (std::this_thread::get_id() != caller) other_threads.fetch_add(1);
  });
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  // Serial: in order, on the caller.
  std::vector<std::size_t> order;
  Parallel().for_each(4, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
  pool.join();
}

// Every thread of the pool busy, the for_each called from one of them: the
// caller runs the indices itself instead of waiting for a helper.
TEST(Parallel, FinishesWhenEveryPoolThreadIsBusy) {
  boost::asio::thread_pool pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  boost::asio::post(pool, [released] { released.wait(); });
  std::promise<std::size_t> result;
  boost::asio::post(pool, [&] {
    std::atomic<std::size_t> sum{0};
    // One pool thread waits for release and the other runs this loop, so no helper can start. The
    // caller adds 0 to 99 alone: 99 * 100 / 2 = 4950.
    parallel_on(pool, 8).for_each(100, [&](std::size_t i) { sum.fetch_add(i); });
    result.set_value(sum.load());
  });
  auto done = result.get_future();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(done.get(), 4950u);
  release.set_value();
  pool.join();
}

TEST(Parallel, RethrowsTheLowestFailingIndexAfterEveryCall) {
  boost::asio::thread_pool pool(4);
  std::atomic<int> ran{0};
  try {
    parallel_on(pool, 4).for_each(64, [&](std::size_t i) {
      ran.fetch_add(1);
      // Indices 40 or 63 may throw first in time, yet the choice goes by index, so the result
      // doesn't depend on scheduling.
      if (i == 40 || i == 7 || i == 63) throw std::runtime_error("index " + std::to_string(i));
    });
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "index 7");
  }
  EXPECT_EQ(ran.load(), 64);
  pool.join();
}

}  // namespace
}  // namespace launcher_core
