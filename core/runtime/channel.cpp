#include "core/runtime/channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace launcher_core::runtime_detail {

namespace asio = boost::asio;

struct Notifier::Impl {
  explicit Impl(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

Notifier::Notifier(const asio::any_io_executor& executor) : impl_(std::make_unique<Impl>(executor)) {}
Notifier::~Notifier() = default;

void Notifier::notify() {
  // A full buffer means a wake-up is already pending.
  impl_->channel.try_send(boost::system::error_code{});
}

void Notifier::close() { impl_->channel.close(); }

asio::awaitable<void> Notifier::wait() {
  auto [error] = co_await impl_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  if (!error || error == asio::experimental::error::channel_closed) co_return;
  throw boost::system::system_error(error);
}

}  // namespace launcher_core::runtime_detail
