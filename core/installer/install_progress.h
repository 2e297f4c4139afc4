#pragma once
// The progress of an install, update or repair, and the reporter that hands
// each change to the caller.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace launcher_core {

enum class InstallStage : std::uint8_t { Preparing = 0, Fetching = 1, Finishing = 2 };

struct InstallProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  InstallStage stage = InstallStage::Preparing;
  bool operator==(const InstallProgress&) const = default;
};

using ProgressCallback = std::function<void(InstallProgress)>;

// The progress of one operation: every change, and the callback call that
// reports it, happen under one lock, so snapshots arrive one at a time and in
// the order of the changes. The callback must return quickly and never call
// back into the reporter; an exception from it is dropped.
class ProgressReporter {
 public:
  ProgressReporter(InstallProgress first, ProgressCallback callback);
  // Applies the change and reports.
  void update(const std::function<void(InstallProgress&)>& change);
  // Moves bytes_done by the delta, clamped to 0 .. 2^64-1, and reports.
  void add_bytes(std::int64_t delta);
  // Reports the record as it stands.
  void report();
  InstallProgress snapshot() const;

 private:
  void report_locked();
  mutable std::mutex mutex_;
  InstallProgress record_;
  ProgressCallback callback_;
};

// Adds the delta to one download attempt's counter, then to the reporter.
void attempt_progress(std::atomic<std::int64_t>& counter, ProgressReporter& sink, std::int64_t delta);

}  // namespace launcher_core
