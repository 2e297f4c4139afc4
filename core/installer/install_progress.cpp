/*
 * Keeps one operation's progress record and hands the callback a copy after each change. The
 * public methods take the mutex; report_locked relies on it being held.
 */
#include "core/installer/install_progress.h"

#include "core/common/saturating.h"

namespace launcher_core {

ProgressReporter::ProgressReporter(InstallProgress first, ProgressCallback callback)
    : record_(first), callback_(std::move(callback)) {}

void ProgressReporter::report_locked() {
  if (!callback_) return;
  try {
    callback_(record_);
  } catch (...) {
    // The callback's failure is its own; the operation goes on.
  }
}

void ProgressReporter::update(const std::function<void(InstallProgress&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs under the lock, which is not recursive: calling the reporter from it would
  // deadlock.
  change(record_);
  report_locked();
}

void ProgressReporter::add_bytes(std::int64_t delta) {
  std::lock_guard lock(mutex_);
  record_.bytes_done = saturating_add_signed(record_.bytes_done, delta);
  report_locked();
}

void ProgressReporter::report() {
  std::lock_guard lock(mutex_);
  report_locked();
}

InstallProgress ProgressReporter::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void attempt_progress(std::atomic<std::int64_t>& counter, ProgressReporter& sink, std::int64_t delta) {
  // A negative delta takes bytes back from both; the counter moves outside the reporter's lock.
  counter.fetch_add(delta);
  sink.add_bytes(delta);
}

}  // namespace launcher_core
