#pragma once
// Channel<T>: a queue of messages between threads and tasks. Any thread may
// send; tasks receive by awaiting. Unbounded (capacity 0) or bounded.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace launcher_core {

namespace detail {

// A wake-up flag that tasks await: notify() from any thread lets one waiter
// (or the next one to wait) go on; close() lets every waiter go on for good.
class Notifier {
 public:
  explicit Notifier(const boost::asio::any_io_executor& executor);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify();
  void close();
  // Returns after a notify or a close; throws boost::system::system_error
  // when the awaiting task is cancelled.
  boost::asio::awaitable<void> wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace detail

template <class T>
class Channel {
 public:
  // capacity 0 means unbounded.
  explicit Channel(const boost::asio::any_io_executor& executor, std::size_t capacity = 0)
      : capacity_(capacity), readable_(executor), writable_(executor) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues a message without waiting. False when the channel is closed, or
  // when it is bounded and full.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || (capacity_ != 0 && queue_.size() >= capacity_)) return false;
      queue_.push_back(std::move(value));
    }
    readable_.notify();
    return true;
  }

  // Queues a message, waiting for room in a bounded channel. False when the
  // channel is (or gets) closed first.
  boost::asio::awaitable<bool> async_send(T value) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) co_return false;
        if (capacity_ == 0 || queue_.size() < capacity_) {
          queue_.push_back(std::move(value));
          break;
        }
      }
      co_await writable_.wait();
    }
    readable_.notify();
    co_return true;
  }

  // The next message; nullopt once the channel is closed and empty.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto message = try_receive()) co_return message;
      {
        std::lock_guard lock(mutex_);
        if (closed_ && queue_.empty()) co_return std::nullopt;
      }
      co_await readable_.wait();
      // A wait that ended while this task was being cancelled (a race lost
      // to another branch of `||`, whose result is the one kept) takes
      // nothing: a message taken now would be dropped with this branch.
      boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) {
        readable_.notify();  // the wake-up goes on to the next receiver
        throw boost::system::system_error(boost::asio::error::operation_aborted);
      }
    }
  }

  // The next message if one is queued.
  std::optional<T> try_receive() {
    std::optional<T> message;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return std::nullopt;
      message.emplace(std::move(queue_.front()));
      queue_.pop_front();
      // Let another waiting receiver look too.
      if (!queue_.empty()) readable_.notify();
    }
    if (capacity_ != 0) writable_.notify();
    return message;
  }

  // No more sends; receivers get what is queued, then nullopt.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    readable_.close();
    writable_.close();
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> queue_;
  bool closed_ = false;
  detail::Notifier readable_;
  detail::Notifier writable_;
};

}  // namespace launcher_core
