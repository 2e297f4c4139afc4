/*
 * Runs coroutine tasks on a set of io threads, keeps a second pool for blocking calls, and
 * supplies the ways to start, delay and cancel a task. A work guard holds the io threads in run()
 * while there is nothing to do, until shutdown takes everything apart in a fixed order. A cancel
 * token may fire on a thread other than the task's, so the callbacks given to it here only send
 * into a channel or post to the task's strand, and the task reacts there.
 */
#include "core/runtime/runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/log/log.h"

namespace launcher_core {

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
  asio::thread_pool pool;
  std::mutex mutex;
  bool stopped = false;

  Impl(unsigned io_threads, unsigned blocking_threads)
      : io(static_cast<int>(io_threads)), guard(io.get_executor()), pool(blocking_threads == 0 ? 1 : blocking_threads) {}
};

// hardware_concurrency() may return 0 when the count is unknown, and that gives 4 too; 16
// processors give 16.
unsigned Runtime::default_blocking_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(io_threads == 0 ? 1 : io_threads, blocking_threads)) {
  const unsigned count = io_threads == 0 ? 1 : io_threads;
  for (unsigned i = 0; i < count; ++i) {
    impl_->threads.emplace_back([this] {
      // An exception thrown by a handler leaves run() and would end the process if it left the
      // thread. Catching it and calling run() again keeps this thread serving; a normal return
      // means the context was stopped or has no work left.
      for (;;) {
        try {
          impl_->io.run();
          return;
        } catch (const std::exception& error) {
          log::target("olvane_launcher")->error("An io handler failed: {}", error.what());
        } catch (...) {
          log::target("olvane_launcher")->error("An io handler failed with an unknown exception");
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }
asio::io_context& Runtime::io_context() { return impl_->io; }
asio::thread_pool& Runtime::blocking_pool() { return impl_->pool; }

// Call it from a thread that belongs to neither pool, since a thread cannot join itself. A second
// caller returns at once, even while the first is still joining.
void Runtime::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->guard.reset();
  // Jobs still queued are dropped, but join() waits for those already running. The io threads are
  // stopped only afterwards, so a finishing job still has a live context to hand its result to.
  impl_->pool.stop();
  impl_->pool.join();
  impl_->io.stop();
  for (auto& thread : impl_->threads) {
    if (thread.joinable()) thread.join();
  }
}

Task<bool> wait_fired(CancelToken token) {
  if (token.is_fired()) co_return true;
  auto executor = co_await asio::this_coro::executor;
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // The buffer of one keeps a signal sent before the receive below has started. The callback
  // shares ownership, so the channel outlives any call still using it.
  auto signal = std::make_shared<Signal>(executor, 1);
  // try_send on a concurrent channel only queues the waiting receive's
  // completion, which is what a wake-up may do.
  auto registration = token.on_fire([signal] { signal->try_send(boost::system::error_code{}); });
  // as_tuple turns a cancelled receive into an error value instead of an exception, so the token
  // itself decides the result below.
  auto received = co_await signal->async_receive(asio::as_tuple(asio::use_awaitable));
  (void)received;
  co_return token.is_fired();
}

Task<bool> sleep_for(std::chrono::milliseconds duration) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // The timer reports no error when the time has passed (true) and an aborted wait when cancelled
  // (false).
  co_return !error;
}

namespace {

// Gives a task without a result a value, because the with_cancel template refuses void. Its
// optional then holds true after a full run and is empty after a cancel.
Task<bool> ran_to_end(Task<void> op) {
  co_await std::move(op);
  co_return true;
}

void report(const std::string& target, std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    log::target(target)->error("A task failed: {}", failure.what());
  } catch (...) {
    log::target(target)->error("A task failed with an unknown exception");
  }
}

}  // namespace

Task<bool> with_cancel(CancelToken token, Task<void> op) {
  auto wrapped = ran_to_end(std::move(op));
  std::optional<bool> result = co_await with_cancel<bool>(std::move(token), std::move(wrapped));
  co_return result.has_value();
}

namespace {

// co_spawn dispatches: called on a thread that runs the io_context, it runs
// the task's first steps inline, inside the caller. A caller that holds a
// lock the task takes would then wait on itself for good. Posting the start
// keeps every step of the task off the caller's stack.
template <class Handler>
void start_later(const asio::strand<asio::any_io_executor>& strand, Task<void> task, Handler handler) {
  // The closure owns the task until the strand runs it, and is mutable because an awaitable can
  // only be moved out.
  asio::post(strand, [strand, task = std::move(task), handler = std::move(handler)]() mutable {
    asio::co_spawn(strand, std::move(task), std::move(handler));
  });
}

}  // namespace

void spawn(const asio::any_io_executor& executor, Task<void> task, std::string log_target) {
  start_later(asio::make_strand(executor), std::move(task),
              [target = std::move(log_target)](std::exception_ptr error) { report(target, error); });
}

void spawn(const asio::any_io_executor& executor, Task<void> task, CancelToken token, std::string log_target) {
  // Shared by the spawning thread and the completion handler, which may run first: a short task
  // can end before its registration is stored. The mutex guards both fields, and done tells the
  // spawner not to register for a task that is over.
  struct Link {
    std::mutex mutex;
    bool done = false;
    CancelToken::Registration registration;
  };
  auto strand = asio::make_strand(executor);
  // The completion handler holds the signal too, because the slot the task listens on must not
  // outlive it.
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto link = std::make_shared<Link>();
  start_later(strand, std::move(task),
              asio::bind_cancellation_slot(
                  signal->slot(), [target = std::move(log_target), signal, link](std::exception_ptr error) {
                       {
                         std::lock_guard lock(link->mutex);
                         link->done = true;
                         link->registration.reset();
                       }
                       report(target, error);
                     }));
  // The signal is only touched on the task's strand.
  std::lock_guard lock(link->mutex);
  if (link->done) return;
  // The start was posted to this strand earlier, so the emit runs after co_spawn has connected the
  // slot and cannot be lost.
  link->registration = token.on_fire([strand, signal] {
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  });
}

Parallel parallel_on(asio::thread_pool& pool, std::size_t width) {
  // The copied executor still refers to the pool, so the pool must outlive the Parallel.
  return Parallel([executor = pool.get_executor()](std::function<void()> job) { asio::post(executor, std::move(job)); },
                  width);
}

}  // namespace launcher_core
