#pragma once
// The async run time: a multi-threaded io_context for tasks, a separate thread
// pool for blocking work (file system, hashing), and the helpers that tie
// tasks, blocking calls and cancellation tokens together.
//
// Tasks are C++20 coroutines returning Task<T> (asio::awaitable<T>). Write
// them with their arguments by value, no capturing coroutine lambdas, and
// simple co_await expressions (g++ 12).
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/system_error.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/common/parallel.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/channel.h"

namespace boost::asio {
class io_context;
}

namespace launcher_core {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

// The run time of the launcher: io threads running tasks, and the blocking
// pool. Destroying it stops both and joins their threads.
class Runtime {
 public:
  // The blocking pool's size unless told: one thread per processor, and
  // never fewer than four, so that CPU work handed to it (verifying and
  // reading many documents at once, hashing) uses the machine's cores.
  static unsigned default_blocking_threads();

  explicit Runtime(unsigned io_threads = 4, unsigned blocking_threads = default_blocking_threads());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the io threads.
  asio::any_io_executor executor() const;
  asio::io_context& io_context();
  // The pool for blocking calls; see run_blocking.
  asio::thread_pool& blocking_pool();

  // Stops the io threads and the pool and joins them; tasks still waiting are
  // dropped. Called by the destructor; calling it twice does nothing more.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A Parallel over the pool: CPU work of one call spread over up to `width`
// of its threads, the caller's among them (see core/common/parallel.h).
Parallel parallel_on(asio::thread_pool& pool, std::size_t width = std::thread::hardware_concurrency());

namespace detail {

template <class R>
struct Outcome {
  std::exception_ptr error;
  std::optional<R> value;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};

}  // namespace detail

// Runs fn() on the blocking pool and resumes the awaiting task on its own
// executor with the result (or rethrows what fn threw). The call is not
// interrupted by cancellation: the task always waits for it to return.
template <class F>
auto run_blocking(asio::thread_pool& pool, F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Outcome = detail::Outcome<R>;
  auto initiate = [&pool](auto handler, F call) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [handler = std::move(handler), call = std::move(call), work = std::move(work)]() mutable {
      Outcome outcome;
      try {
        if constexpr (std::is_void_v<R>) {
          call();
        } else {
          outcome.value.emplace(call());
        }
      } catch (...) {
        outcome.error = std::current_exception();
      }
      auto executor = work.get_executor();
      asio::dispatch(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
      work.reset();
    });
  };
  Outcome outcome = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
      initiate, asio::use_awaitable, std::move(fn));
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

// Runs fn() on the blocking pool like run_blocking, but never throws: when
// the call fails with an exception, the result is `fallback`, or
// fallback(error) when it takes the exception. For callers whose failure is
// already a value (an error code, a result, "nothing found").
template <class F, class Fallback>
  requires(!std::is_void_v<std::invoke_result_t<F&>>)
auto run_blocking_or(asio::thread_pool& pool, F fn, Fallback fallback) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  std::optional<R> result;
  try {
    result.emplace(co_await run_blocking(pool, std::move(fn)));
  } catch (const std::exception& error) {
    if constexpr (std::is_invocable_r_v<R, Fallback&, const std::exception&>) {
      result.emplace(fallback(error));
    } else {
      result.emplace(std::move(fallback));
    }
  }
  co_return std::move(*result);
}

// Waits until the token fires (true) or the awaiting task is cancelled first
// (false).
Task<bool> wait_fired(CancelToken token);

// Waits for the given time; returns early (false) when the task is cancelled.
Task<bool> sleep_for(std::chrono::milliseconds duration);

namespace detail {

template <class T>
Task<std::optional<T>> boxed(Task<T> op) {
  co_return co_await std::move(op);
}

// What a raced operation left; the fields other than `done` are only touched
// on the operation's strand until `done` is notified.
template <class T>
struct RaceState {
  explicit RaceState(const asio::any_io_executor& executor) : done(executor) {}
  asio::cancellation_signal signal;
  bool cancel_requested = false;
  bool cancelled_before_end = false;
  std::exception_ptr error;
  std::optional<T> value;
  Notifier done;
};

template <class T, class Strand>
void request_cancel(const Strand& strand, const std::shared_ptr<RaceState<T>>& state) {
  asio::post(strand, [state] {
    state->cancel_requested = true;
    state->signal.emit(asio::cancellation_type::terminal);
  });
}

}  // namespace detail

// Runs op until it ends or the token fires, whichever comes first. When the
// token fires first, op is cancelled (asio per-operation cancellation), its
// end is waited for, and the result is nullopt ("cancelled"); cancelling the
// awaiting task does the same. A token that has already fired does not start
// op. What op throws when it ends first is rethrown.
template <class T>
  requires(!std::is_void_v<T>)
Task<std::optional<T>> with_cancel(CancelToken token, Task<T> op) {
  using State = detail::RaceState<T>;
  if (token.is_fired()) co_return std::nullopt;
  auto executor = co_await asio::this_coro::executor;
  // op runs on a strand of its own, where every cancellation request is
  // posted after op has started.
  auto strand = asio::make_strand(executor);
  auto state = std::make_shared<State>(executor);
  auto boxed = detail::boxed<T>(std::move(op));
  asio::co_spawn(strand, std::move(boxed),
                 asio::bind_cancellation_slot(state->signal.slot(),
                                              [state](std::exception_ptr error, std::optional<T> value) {
                                                state->cancelled_before_end = state->cancel_requested;
                                                state->error = error;
                                                state->value = std::move(value);
                                                state->done.notify();
                                              }));
  auto registration = token.on_fire([strand, state] { detail::request_cancel(strand, state); });
  for (;;) {
    bool awaiting_cancelled = false;
    try {
      co_await state->done.wait();
    } catch (const boost::system::system_error&) {
      awaiting_cancelled = true;
    }
    if (!awaiting_cancelled) break;
    // The awaiting task was cancelled: cancel op and still wait for its end.
    detail::request_cancel(strand, state);
    co_await asio::this_coro::reset_cancellation_state();
  }
  registration.reset();
  if (state->cancelled_before_end) co_return std::nullopt;
  if (state->error) std::rethrow_exception(state->error);
  co_return std::move(state->value);
}

// Runs op to its end on a strand of its own, shielded from the awaiting
// task's cancellation: when the awaiting task is cancelled, `token` is fired
// (op is expected to watch it) and op is still waited for. So op's own clean
// up (locks, blocking calls) has always finished when this returns. What op
// throws is rethrown.
template <class T>
  requires(!std::is_void_v<T>)
Task<T> run_shielded(CancelToken token, Task<T> op) {
  using State = detail::RaceState<T>;
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto state = std::make_shared<State>(executor);
  auto boxed = detail::boxed<T>(std::move(op));
  auto done = [state](std::exception_ptr error, std::optional<T> value) {
    state->error = error;
    state->value = std::move(value);
    state->done.notify();
  };
  asio::co_spawn(strand, std::move(boxed), std::move(done));
  for (;;) {
    bool awaiting_cancelled = false;
    try {
      co_await state->done.wait();
    } catch (const boost::system::system_error&) {
      awaiting_cancelled = true;
    }
    if (!awaiting_cancelled) break;
    token.fire();
    co_await asio::this_coro::reset_cancellation_state();
  }
  if (state->error) std::rethrow_exception(state->error);
  co_return std::move(*state->value);
}

// The same for a task without a result: true when op ran to its end.
Task<bool> with_cancel(CancelToken token, Task<void> op);

// Starts a task on its own strand of the executor. It never runs any of the
// task on the calling thread, so it may be called with a lock held that the
// task takes. An exception escaping the task is logged at error under the log
// target, not swallowed silently.
void spawn(const asio::any_io_executor& executor, Task<void> task, std::string log_target = "olvane_launcher");

// The same, and the task is cancelled (terminal cancellation) when the token
// fires.
void spawn(const asio::any_io_executor& executor, Task<void> task, CancelToken token,
           std::string log_target = "olvane_launcher");

// Runs a task to its end from a thread that is not an io thread, and returns
// its result (or rethrows). For tests and the program's start and end.
template <class T>
T block_on(const asio::any_io_executor& executor, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(asio::make_strand(executor), std::move(task), asio::use_future).get();
  } else {
    auto boxed = detail::boxed<T>(std::move(task));
    std::optional<T> result = asio::co_spawn(asio::make_strand(executor), std::move(boxed), asio::use_future).get();
    return std::move(*result);
  }
}

}  // namespace launcher_core

