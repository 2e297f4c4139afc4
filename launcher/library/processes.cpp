#include "launcher/library/processes.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/log/log.h"
#include "platform/full_path.h"

namespace olvane_launcher {

namespace asio = boost::asio;
using launcher_core::Task;

struct ProcessLister::Run {
  SharedOutcome<std::optional<ProcessPaths>> outcome;
};

ProcessLister::ProcessLister(asio::thread_pool& blocking_pool, std::optional<std::chrono::milliseconds> time_limit,
                             ProcessListingSource source)
    : pool_(blocking_pool), time_limit_(time_limit), source_(std::move(source)) {}

std::uint64_t ProcessLister::runs_started() const {
  std::lock_guard lock(slot_mutex_);
  return runs_;
}

namespace {

using ListingDone = asio::experimental::concurrent_channel<void(boost::system::error_code, platform::ProcessListing)>;

}  // namespace

Task<void> ProcessLister::drive(std::shared_ptr<ProcessLister> lister, std::shared_ptr<Run> run) {
  std::optional<ProcessPaths> result;
  std::string failure;
  try {
    auto executor = co_await asio::this_coro::executor;
    auto done = std::make_shared<ListingDone>(executor, 1);
    // The listing itself blocks, so it runs on the pool; when it outlives the
    // time limit its late result lands in a channel nobody reads any more.
    asio::post(lister->pool_, [done, source = lister->source_] {
      platform::ProcessListing listing;
      try {
        listing = source();
      } catch (const std::exception& error) {
        listing.ok = false;
        listing.error = error.what();
      }
      done->try_send(boost::system::error_code{}, std::move(listing));
    });
    std::optional<asio::steady_timer> timer;
    if (lister->time_limit_) {
      timer.emplace(executor, *lister->time_limit_);
      timer->async_wait([done](boost::system::error_code error) {
        if (!error) done->cancel();
      });
    }
    auto [error, listing] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
    if (timer) timer->cancel();
    if (error) {
      failure = "the process list took too long";
    } else if (!listing.ok) {
      failure = listing.error.empty() ? std::string("the process list could not be read") : listing.error;
    } else {
      result = std::make_shared<const std::vector<std::string>>(std::move(listing.paths));
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The slot is emptied before anyone sees the result, so a caller that comes
  // after this point starts a run of its own.
  {
    std::lock_guard lock(lister->slot_mutex_);
    if (lister->slot_ == run) lister->slot_.reset();
  }
  if (!result) launcher_core::log::target("olvane_launcher::processes")->error("listing processes: {}", failure);
  run->outcome.set(std::move(result));
}

Task<std::optional<ProcessPaths>> list_process_paths(std::shared_ptr<ProcessLister> lister) {
  std::shared_ptr<ProcessLister::Run> run;
  bool started = false;
  {
    std::lock_guard lock(lister->slot_mutex_);
    if (lister->slot_) {
      run = lister->slot_;
    } else {
      run = std::make_shared<ProcessLister::Run>();
      lister->slot_ = run;
      ++lister->runs_;
      started = true;
    }
  }
  if (started) {
    auto executor = co_await asio::this_coro::executor;
    launcher_core::spawn(executor, ProcessLister::drive(lister, run), "olvane_launcher::processes");
  }
  std::optional<ProcessPaths> paths = co_await run->outcome.wait();
  co_return paths;
}

std::string lower_case_path(std::string_view path) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
  return lowered;
}

std::optional<std::string> folder_prefix(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  std::optional<std::string> absolute = platform::full_path(folder);
  if (!absolute || absolute->empty()) return std::nullopt;
  std::string text = std::move(*absolute);
  constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  while (!text.empty() && (text.back() == '/' || text.back() == separator)) text.pop_back();
  text.push_back(separator);
  return lower_case_path(text);
}

std::uint64_t count_under_prefix(const std::vector<std::string>& paths, const std::string& prefix) {
  std::uint64_t count = 0;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    if (lower_case_path(path).starts_with(prefix)) ++count;
  }
  return count;
}

Task<void> wait_for_process_end(platform::DetachedProcess process) {
  auto executor = co_await asio::this_coro::executor;
  using Ended = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  Ended ended(executor, 1);
  // One thread of its own waits (and releases the end handle), so that a
  // game that runs for hours holds no thread of the pools. That thread can
  // outlive this task and the run time (the launcher may quit while the game
  // runs, and the thread ends only after its signal), so it reaches the
  // channel only through this hand-off, which the task clears as it ends:
  // it never holds the last hold of a channel or touches one that is gone.
  struct HandOff {
    std::mutex mutex;
    Ended* ended = nullptr;
  };
  auto hand_off = std::make_shared<HandOff>();
  hand_off->ended = &ended;
  struct Clear {
    HandOff& hand_off;
    ~Clear() {
      std::lock_guard lock(hand_off.mutex);
      hand_off.ended = nullptr;
    }
  } clear{*hand_off};
  std::thread([process, hand_off] {
    platform::wait_ended(process);
    std::lock_guard lock(hand_off->mutex);
    if (hand_off->ended) hand_off->ended->try_send(boost::system::error_code{});
  }).detach();
  auto [error] = co_await ended.async_receive(asio::as_tuple(asio::use_awaitable));
  (void)error;
}

}  // namespace olvane_launcher
