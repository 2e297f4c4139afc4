#include "core/common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace launcher_core {

namespace {

// What the threads of one for_each share. Helpers may start after the call
// has returned (their pool was busy): they then find no index left and end
// without touching the body, which may be gone by then.
struct Run {
  std::atomic<std::size_t> next{0};
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;
  std::size_t failed_at = 0;
  std::exception_ptr error;

  void work() {
    for (;;) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      std::exception_ptr thrown;
      try {
        (*body)(index);
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (thrown && (!error || index < failed_at)) {
        error = std::move(thrown);
        failed_at = index;
      }
      if (++done == count) all_done.notify_all();
    }
  }
};

}  // namespace

Parallel::Parallel(Post post, std::size_t width) : post_(std::move(post)), width_(std::max<std::size_t>(width, 1)) {}

void Parallel::for_each(std::size_t count, const std::function<void(std::size_t)>& body) const {
  if (count == 0) return;
  if (!post_ || width_ <= 1 || count == 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  auto run = std::make_shared<Run>();
  run->count = count;
  run->body = &body;
  const std::size_t helpers = std::min(width_, count) - 1;
  for (std::size_t i = 0; i < helpers; ++i) post_([run] { run->work(); });
  run->work();
  std::unique_lock lock(run->mutex);
  run->all_done.wait(lock, [&] { return run->done == count; });
  if (run->error) std::rethrow_exception(run->error);
}

}  // namespace launcher_core
