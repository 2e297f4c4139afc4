#pragma once
// Spreading one piece of CPU work over a pool's threads: `for_each` runs a
// body for every index below a count and returns once all calls have
// returned. The calling thread takes part and never waits for a call that no
// thread has started, so it may be called from a thread of the same pool, or
// on a pool whose threads are all busy, without a deadlock: at worst the
// caller runs every index itself.
//
// A default-made Parallel runs the indices in order on the calling thread.
// The pool is reached through a posting function, so that the documents and
// rules of core need no run-time headers.
#include <cstddef>
#include <functional>

namespace launcher_core {

class Parallel {
 public:
  using Post = std::function<void(std::function<void()>)>;

  Parallel() = default;
  // `post` hands a job to the pool; at most `width` threads (the caller
  // among them) run one for_each.
  Parallel(Post post, std::size_t width);

  std::size_t width() const { return post_ ? width_ : 1; }

  // Runs body(i) for every i in [0, count). Indices are taken in increasing
  // order, each by one thread. When bodies throw, the exception of the
  // lowest failing index is rethrown once every call has ended.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& body) const;

 private:
  Post post_;
  std::size_t width_ = 1;
};

}  // namespace launcher_core
