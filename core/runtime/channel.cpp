#include "core/runtime/channel.h"

#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace launcher_core::detail {

namespace asio = boost::asio;

// The waiters queue in an unbuffered channel, and a wake-up that finds no
// waiter is remembered in `pending` instead of the channel's buffer. Asio's
// buffered channel cannot be used for this: cancelling its only waiting
// receive leaves it refusing every later try_send until someone waits again,
// so a wake-up sent in that gap (a receive that has just found its queue
// empty) was lost for good. Checking `pending` and queueing the wait happen
// under one lock, so a wake-up lands either in `pending` or with a waiter.
struct Notifier::Impl {
  explicit Impl(const asio::any_io_executor& executor) : channel(executor, 0) {}

  std::mutex mutex;
  bool pending = false;
  bool closed = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

Notifier::Notifier(const asio::any_io_executor& executor) : impl_(std::make_unique<Impl>(executor)) {}
Notifier::~Notifier() = default;

void Notifier::notify() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->closed) return;
  // The channel posts the waiter's resumption, so nothing runs under the lock.
  if (!impl_->channel.try_send(boost::system::error_code{})) impl_->pending = true;
}

void Notifier::close() {
  std::lock_guard lock(impl_->mutex);
  impl_->closed = true;
  impl_->channel.close();
}

asio::awaitable<void> Notifier::wait() {
  Impl* impl = impl_.get();
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [error] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [impl](auto handler) {
        std::lock_guard lock(impl->mutex);
        if (impl->pending || impl->closed) {
          impl->pending = false;
          auto executor = asio::get_associated_executor(handler, impl->channel.get_executor());
          asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code{}); });
          return;
        }
        impl->channel.async_receive(std::move(handler));
      },
      token);
  if (!error || error == asio::experimental::error::channel_closed) co_return;
  throw boost::system::system_error(error);
}

}  // namespace launcher_core::detail
