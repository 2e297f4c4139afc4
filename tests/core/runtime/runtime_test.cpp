/*
 * Exercises cancel tokens, blocking calls moved off the io threads, spawned and shielded tasks,
 * and channels between threads and coroutines. Tests on the fixture start coroutines on its
 * runtime and wait for them with block_on from the test thread, which is not an io thread. Tests
 * that depend on the exact order of wake-ups drive an io_context of their own by hand instead.
 * Cancellation flows from a token through with_cancel into whatever the task is waiting for, and
 * the outcome comes back as an empty optional.
 */
#include "core/runtime/runtime.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <sstream>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/log/log.h"
#include "core/runtime/channel.h"

namespace launcher_core {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(CancelToken, ChildrenFireWithTheirParentOnly) {
  CancelToken parent;
  CancelToken child = parent.child();
  CancelToken grandchild = child.child();
  // A copy shares the state of its source, while child() makes a new token that hears its parent
  // but doesn't fire it.
  CancelToken copy = parent;

  child.fire();
  EXPECT_TRUE(grandchild.is_fired());
  EXPECT_FALSE(parent.is_fired());

  CancelToken other = parent.child();
  parent.fire();
  EXPECT_TRUE(copy.is_fired());
  EXPECT_TRUE(other.is_fired());
  // A child made after the parent has fired starts out fired, so late work can't miss the cancel.
  EXPECT_TRUE(parent.child().is_fired());
}

TEST(CancelToken, WakeUpsRunOnceAndNotAfterTheyAreDropped) {
  CancelToken parent;
  CancelToken token = parent.child();
  int kept = 0;
  int dropped = 0;
  // The returned object is the registration: the wake-up stays active while it lives, and leaving
  // the block below removes the other one.
  auto keep = token.on_fire([&] { ++kept; });
  {
    auto drop = token.on_fire([&] { ++dropped; });
  }
  parent.fire();
  // The token has already fired through its parent, so this second fire must not run the wake-up
  // again.
  token.fire();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  // Registering on a fired token runs the wake-up at once, inside on_fire, so the caller needs no
  // separate check for a fire that came first.
  auto after = token.on_fire([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancelToken, WakeUpMayTakeALockTheFiringThreadDoesNotHold) {
  // fire() holds no lock of the token while it calls wake-ups, so a wake-up
  // may register on or read the same token.
  CancelToken token;
  bool seen_fired = false;
  // If fire() held a lock here, is_fired or the nested on_fire could deadlock on it. The nested
  // registration is made while the token is firing.
  auto registration = token.on_fire([&] {
    seen_fired = token.is_fired();
    auto again = token.on_fire([] {});
  });
  token.fire();
  EXPECT_TRUE(seen_fired);
}

class RuntimeTest : public ::testing::Test {
 protected:
  Runtime runtime{2, 2};
};

std::thread::id blocking_thread_id() { return std::this_thread::get_id(); }

struct Threads {
  std::thread::id blocking;
  bool resumed_in_io = false;
  bool ran_in_io_before = false;
};

// Notes where the coroutine runs before and after the blocking call: it must come back to an io
// thread and not continue on the pool thread that did the work.
Task<Threads> note_threads(asio::thread_pool& pool, asio::io_context& io) {
  Threads seen;
  seen.ran_in_io_before = io.get_executor().running_in_this_thread();
  seen.blocking = co_await run_blocking(pool, &blocking_thread_id);
  seen.resumed_in_io = io.get_executor().running_in_this_thread();
  co_return seen;
}

TEST_F(RuntimeTest, BlockingCallsRunOnThePoolAndResumeOnTheTask) {
  Threads seen = block_on(runtime.executor(), note_threads(runtime.blocking_pool(), runtime.io_context()));
  EXPECT_TRUE(seen.ran_in_io_before);
  EXPECT_TRUE(seen.resumed_in_io);
  EXPECT_NE(seen.blocking, std::this_thread::get_id());
  EXPECT_FALSE(runtime.io_context().get_executor().running_in_this_thread());
}

void throw_runtime_error() { throw std::runtime_error("disk on fire"); }

// The exception is thrown on a pool thread and has to surface at the co_await, where an ordinary
// try block catches it.
Task<std::string> blocking_failure(asio::thread_pool& pool) {
  try {
    co_await run_blocking(pool, &throw_runtime_error);
  } catch (const std::runtime_error& error) {
    co_return error.what();
  }
  co_return "nothing thrown";
}

TEST_F(RuntimeTest, BlockingCallExceptionsReachTheTask) {
  EXPECT_EQ(block_on(runtime.executor(), blocking_failure(runtime.blocking_pool())), "disk on fire");
}

Task<std::vector<std::string>> blocking_without_throwing(asio::thread_pool& pool) {
  std::vector<std::string> seen;
  // The last argument is either a ready value, or a function that builds one from the exception.
  // It is left alone when the call succeeds.
  seen.push_back(co_await run_blocking_or(pool, [] { return std::string("done"); }, std::string("fallback")));
  auto fails = [] {
    throw_runtime_error();
    // Never reached, but it gives the lambda its std::string return type, which must match the
    // fallback.
    return std::string("not reached");
  };
  seen.push_back(co_await run_blocking_or(pool, fails, std::string("fallback")));
  auto described = [](const std::exception& error) { return std::string("failed: ") + error.what(); };
  seen.push_back(co_await run_blocking_or(pool, fails, described));
  co_return seen;
}

TEST_F(RuntimeTest, BlockingCallsWithAFallbackGiveItInsteadOfThrowing) {
  EXPECT_EQ(block_on(runtime.executor(), blocking_without_throwing(runtime.blocking_pool())),
            (std::vector<std::string>{"done", "fallback", "failed: disk on fire"}));
}

// Without a default constructor this type shows that tasks and with_cancel carry a result without
// first creating an empty one.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

Task<NoDefault> slow_value(std::chrono::milliseconds delay, int value) {
  co_await sleep_for(delay);
  co_return NoDefault(value);
}

Task<NoDefault> fail_now() {
  throw std::runtime_error("broken");
  // The unreachable co_return makes this a coroutine. Without it the function would throw when
  // called, before there was a task to await.
  co_return NoDefault(0);
}

// An empty result means the token ended the race; otherwise the task's value is passed on.
// Exceptions of the task go through to the caller.
Task<std::optional<int>> race(CancelToken token, Task<NoDefault> op) {
  auto result = co_await with_cancel(token, std::move(op));
  if (!result) co_return std::nullopt;
  co_return result->value;
}

TEST_F(RuntimeTest, RaceAgainstATokenEndsWhenEitherSideEnds) {
  CancelToken quiet;
  EXPECT_EQ(block_on(runtime.executor(), race(quiet, slow_value(1ms, 7))), 7);

  CancelToken fired;
  fired.fire();
  // The token has already fired, so it wins even against a task whose delay is zero.
  EXPECT_EQ(block_on(runtime.executor(), race(fired, slow_value(0ms, 7))), std::nullopt);

  // Fired from another thread while the op waits for an hour.
  CancelToken later;
  std::thread firer([later] {
    std::this_thread::sleep_for(20ms);
    later.fire();
  });
  EXPECT_EQ(block_on(runtime.executor(), race(later, slow_value(std::chrono::hours(1), 7))), std::nullopt);
  firer.join();

  EXPECT_THROW(block_on(runtime.executor(), race(quiet, fail_now())), std::runtime_error);
}

Task<void> throws_at_once() {
  throw std::runtime_error("escaped the task");
  co_return;
}

// The state tells how far the task got: 1 before the sleep, 2 after a full hour, 3 when sleep_for
// returned false because it was cut short. It is shared because a spawned task isn't tied to the
// test's stack.
Task<void> waits_for_hours(std::shared_ptr<std::atomic<int>> state) {
  state->store(1);
  bool slept = co_await sleep_for(std::chrono::hours(1));
  state->store(slept ? 2 : 3);
}

TEST_F(RuntimeTest, SpawnLogsEscapingExceptionsAndObeysItsToken) {
  auto stream = std::make_shared<std::ostringstream>();
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream);
  log::configure({sink}, [](std::string_view) { return spdlog::level::info; });
  spawn(runtime.executor(), throws_at_once(), "olvane_launcher::library");

  auto state = std::make_shared<std::atomic<int>>(0);
  CancelToken token;
  // Spawn takes a log target or a token as its last argument. With a token, firing it cancels the
  // task's current wait.
  spawn(runtime.executor(), waits_for_hours(state), token);
  while (state->load() == 0) std::this_thread::sleep_for(1ms);
  token.fire();
  while (state->load() == 1) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(state->load(), 3);

  std::string logged;
  // Spawn gives nothing to wait on, so the test polls until the io thread has written the log
  // line.
  while (logged.empty()) {
    std::this_thread::sleep_for(1ms);
    sink->flush();
    logged = stream->str();
  }
  EXPECT_NE(logged.find("escaped the task"), std::string::npos);
  EXPECT_NE(logged.find("error"), std::string::npos);
  EXPECT_NE(logged.find("olvane_launcher::library"), std::string::npos);
  // The sink refers to the stream without owning it, so it is taken out of the log before the
  // local stream goes away.
  log::configure({}, [](std::string_view) { return spdlog::level::info; });
}

// Ends when receive gives an empty optional, which happens once the channel is closed and its
// queue drained.
Task<std::vector<int>> receive_all(Channel<int>& channel) {
  std::vector<int> got;
  while (auto message = co_await channel.receive()) got.push_back(*message);
  co_return got;
}

TEST_F(RuntimeTest, UnboundedChannelTakesSendsFromAnyThreadInOrder) {
  Channel<int> channel(runtime.executor());
  std::thread sender([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(channel.send(i));
    channel.close();
  });
  std::vector<int> got = block_on(runtime.executor(), receive_all(channel));
  sender.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
  // Closing keeps the messages already queued, as the 1000 received show, but refuses new ones.
  EXPECT_FALSE(channel.send(5));
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

Task<int> fill_bounded(Channel<int>& channel) {
  int sent = 0;
  for (int i = 0; i < 5; ++i) {
    if (co_await channel.async_send(i)) ++sent;
  }
  // Without the close, receive_all would wait for a further message forever.
  channel.close();
  co_return sent;
}

// Set on a thread only while it is inside a spawn call, so that the spawned
// task can tell whether it was started from within that call.
thread_local bool inside_spawn_call = false;

Task<void> note_start(std::atomic<bool>* started, std::atomic<bool>* started_inside) {
  // Stored before started: the test reads this flag only once it has seen started, so the other
  // order could let it read too early.
  started_inside->store(inside_spawn_call);
  started->store(true);
  co_return;
}

Task<void> spawn_from_an_io_thread(asio::any_io_executor executor, std::atomic<bool>* started,
                                   std::atomic<bool>* started_inside) {
  // There is no co_await between setting and clearing the flag, so both happen on one thread and
  // the flag covers just the spawn call.
  inside_spawn_call = true;
  spawn(executor, note_start(started, started_inside));
  inside_spawn_call = false;
  co_return;
}

// A caller may hold a lock that the spawned task takes: the task must not
// start inside the call, even on a thread that runs the tasks. Another io
// thread may well start it before the call returns; only the caller's own
// stack is ruled out.
TEST_F(RuntimeTest, SpawnNeverStartsTheTaskInsideTheCall) {
  std::atomic<bool> started{false};
  std::atomic<bool> started_inside{false};
  block_on(runtime.executor(), spawn_from_an_io_thread(runtime.executor(), &started, &started_inside));
  // block_on waits for the spawning task, not for the one it spawned, which may start later. The
  // deadline turns a task that never starts into a failure instead of a hang.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!started && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started);
  EXPECT_FALSE(started_inside);
}

Task<void> race_two(Channel<int>* gate, Channel<int>* messages, std::optional<std::size_t>* winner) {
  // The index tells the winner: 0 for the gate, 1 for messages. The received value itself is
  // dropped.
  auto first = co_await (gate->receive() || messages->receive());
  *winner = first.index();
}

// A receive that loses a race keeps its message in the channel. The two
// wake-ups are queued together before either branch runs, the gate's first,
// so the gate wins while the message's branch is already woken.
TEST(ChannelRace, AReceiveThatLosesARaceTakesNothing) {
  // Only the test thread runs this context, so handlers run in the order they were queued and the
  // race has the same result each time.
  asio::io_context io;
  Channel<int> gate(io.get_executor());
  Channel<int> messages(io.get_executor());
  std::optional<std::size_t> winner;
  asio::co_spawn(io, race_two(&gate, &messages, &winner), asio::detached);
  io.poll();  // both branches wait
  ASSERT_FALSE(winner);
  gate.send(1);
  messages.send(2);
  io.run();
  ASSERT_EQ(winner, 0u);
  EXPECT_EQ(messages.try_receive(), 2);
}

// A wake-up that arrives while nobody waits is kept for the next wait, also
// after a wait that lost a race was cancelled: a receive that has just
// found the queue empty relies on it.
TEST(Notifier, AWakeUpAfterACancelledWaitIsKept) {
  asio::io_context io;
  detail::Notifier notifier(io.get_executor());
  detail::Notifier gate(io.get_executor());
  std::optional<std::size_t> first;
  std::optional<std::size_t> second;
  auto wait_for_either = [&](std::optional<std::size_t>* winner) -> asio::awaitable<void> {
    auto woken = co_await (notifier.wait() || gate.wait());
    *winner = woken.index();
  };
  asio::co_spawn(io, wait_for_either(&first), asio::detached);
  io.poll();  // both wait
  gate.notify();
  io.run();
  ASSERT_EQ(first, 1u);

  // Nobody waits at this point: the first race ended with the gate and cancelled its wait on the
  // notifier. The wake-up has to be stored for the second race.
  notifier.notify();
  // A context whose run() ended for lack of work stays stopped, and would run nothing more without
  // a restart.
  io.restart();
  asio::co_spawn(io, wait_for_either(&second), asio::detached);
  // The time limit keeps a lost wake-up from hanging the test; second would then still be empty.
  io.run_for(10s);
  EXPECT_EQ(second, 0u);
  gate.close();
  notifier.close();
  io.restart();
  io.run_for(10s);
}

TEST_F(RuntimeTest, BoundedChannelMakesSendersWaitForRoom) {
  Channel<int> channel(runtime.executor(), 2);
  EXPECT_TRUE(channel.send(100));
  EXPECT_TRUE(channel.send(101));
  // Plain send doesn't wait: with two messages queued in a channel of size 2 it returns false and
  // the message is not stored.
  EXPECT_FALSE(channel.send(102));  // full

  // block_on holds its thread, so the filler needs one of its own. The channel starts full, so its
  // first async_send has to wait until receive_all takes 100.
  auto filler = std::async(std::launch::async, [&] { return block_on(runtime.executor(), fill_bounded(channel)); });
  std::vector<int> got = block_on(runtime.executor(), receive_all(channel));
  EXPECT_EQ(filler.get(), 5);
  EXPECT_EQ(got, (std::vector<int>{100, 101, 0, 1, 2, 3, 4}));
}

Task<bool> receive_or_cancel(Channel<int>& channel, CancelToken token) {
  auto got = co_await with_cancel(token, channel.receive());
  co_return got.has_value();
}

TEST_F(RuntimeTest, WaitingReceiveEndsWhenCancelled) {
  Channel<int> channel(runtime.executor());
  CancelToken token;
  std::thread firer([token] {
    std::this_thread::sleep_for(20ms);
    token.fire();
  });
  EXPECT_FALSE(block_on(runtime.executor(), receive_or_cancel(channel, token)));
  firer.join();
  // The channel still works after a cancelled receive.
  EXPECT_TRUE(channel.send(1));
  EXPECT_EQ(channel.try_receive(), 1);
}

}  // namespace
}  // namespace launcher_core

namespace launcher_core {
namespace {

Task<int> finishes_after_its_token(CancelToken token, std::shared_ptr<std::atomic<bool>> ended) {
  // Watches only the token: the awaiting task's cancellation must reach it
  // as a fired token, and must not cut this task short.
  co_await wait_fired(token);
  co_await sleep_for(std::chrono::milliseconds(20));
  ended->store(true);
  co_return 5;
}

Task<std::optional<int>> shielded_in_race(CancelToken outer, CancelToken inner,
                                          std::shared_ptr<std::atomic<bool>> ended) {
  // The same inner token goes to both: run_shielded fires it when the awaiting side is cancelled,
  // and the task watches it to know when to finish.
  auto shielded = run_shielded(inner, finishes_after_its_token(inner, ended));
  co_return co_await with_cancel(outer, std::move(shielded));
}

// After about 20 ms outer fires, which makes the shield fire inner. The task then sleeps another
// 20 ms, sets ended and returns 5, a value the lost race discards. Had the race returned at once,
// ended would still be false when checked.
TEST_F(RuntimeTest, ShieldedTaskTurnsCancellationIntoItsTokenAndIsWaitedFor) {
  CancelToken outer;
  CancelToken inner;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread firer([outer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    outer.fire();
  });
  auto result = block_on(runtime.executor(), shielded_in_race(outer, inner, ended));
  firer.join();
  EXPECT_EQ(result, std::nullopt);  // the race reports the cancel
  EXPECT_TRUE(inner.is_fired());
  EXPECT_TRUE(ended->load());  // but only after the shielded task ended
}

}  // namespace
}  // namespace launcher_core
