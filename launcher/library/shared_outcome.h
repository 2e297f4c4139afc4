#pragma once
// SharedOutcome<T>: the one result of a piece of work that any number of tasks
// wait for. Every waiter gets a copy of the same value once it is set; waiting
// never drives the work, and dropping a waiter never stops it.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace olvane_launcher {

template <class T>
class SharedOutcome {
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  // Sets the value (the first call wins) and lets every waiter go on.
  void set(T value) {
    std::vector<std::shared_ptr<Wake>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter->try_send(boost::system::error_code{});
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  // A copy of the value once it is set. Throws boost::system::system_error
  // when the waiting task is cancelled first.
  boost::asio::awaitable<T> wait() {
    auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<Wake> wake;
    {
      std::lock_guard lock(mutex_);
      if (value_) co_return *value_;
      wake = std::make_shared<Wake>(executor, 1);
      waiters_.push_back(wake);
    }
    auto [error] = co_await wake->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) {
      std::lock_guard lock(mutex_);
      std::erase(waiters_, wake);
      if (!value_) throw boost::system::system_error(error);
    }
    std::lock_guard lock(mutex_);
    co_return *value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::vector<std::shared_ptr<Wake>> waiters_;
};

}  // namespace olvane_launcher
