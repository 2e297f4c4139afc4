/*
 * Fills a staging folder with the files of a release, one task per distinct content.
 * content_groups gathers the paths that share a hash, and fetch_release_files runs up to limit
 * groups at a time. A group takes its content from the installed version by link or copy, or else
 * downloads it to a .part file and renames that into staging, then copies it to its other paths.
 * The groups share one FetchContext, whose token the first failure fires. Their results come back
 * through a channel, and the call returns once the last running group has reported.
 */
#include "core/installer/release_files.h"

#include <atomic>
#include <exception>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "core/common/saturating.h"
#include "core/hash/hash.h"
#include "core/installer/folders.h"
#include "core/runtime/channel.h"
#include "core/schema/release_path.h"
#include "platform/file_info.h"
#include "platform/file_ops.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/hard_link.h"
#include "platform/remove_tree.h"

namespace launcher_core {

namespace fs = std::filesystem;

std::uint64_t update_download_size(const Release& next, const std::optional<Release>& installed) {
  std::set<std::string_view> seen;
  if (installed) {
    for (const auto& file : installed->files) seen.insert(file.sha256);
  }
  std::uint64_t total = 0;
  for (const auto& file : next.files) {
    // The insert also fails for a hash met earlier in next, so a content counts once however many
    // paths hold it. Example: installed holds B; next lists A of 10 bytes twice and B of 5, which
    // gives 10.
    if (!seen.insert(file.sha256).second) continue;
    total = saturating_add(total, file.size);
  }
  return total;
}

std::vector<ContentGroup> content_groups(const Release& release) {
  std::vector<ContentGroup> groups;
  std::map<std::string_view, std::size_t> by_hash;
  for (std::size_t i = 0; i < release.files.size(); ++i) {
    // groups.size() is the index a new group will get; for a known hash emplace keeps the old
    // index. Hashes A, B, A give the groups {0, 2} and {1}. The keys are views into release.files,
    // which outlives the map.
    auto [found, added] = by_hash.emplace(release.files[i].sha256, groups.size());
    if (added) groups.emplace_back();
    groups[found->second].indices.push_back(i);
  }
  return groups;
}

namespace {

// Shared by the groups of one fetch_release_files call. store, pool, release and reporter are
// references, so what they refer to must outlive that call.
struct FetchContext {
  const Store& store;
  asio::thread_pool& pool;
  const Release& release;
  fs::path staging;
  std::map<std::string, InstalledCopy> installed_by_hash;
  fs::path game_folder;
  ProgressReporter& reporter;
  CancelToken token;  // fired for every group when one fails
  // The copies made, flushed with their version before its commit.
  std::vector<fs::path> copied;
};

StoreError background_failed() { return files_error("the background task failed"); }

// A copy that replaces the target, then the program flag of the file. The
// copy reaches the disk with the rest of its version, before the commit.
std::error_code copy_and_mark(const fs::path& from, const fs::path& to, std::optional<bool> executable) {
  std::error_code code;
  code = platform::copy_file(from, to);
  if (code) return code;
  if (executable) platform::set_executable(to, *executable);
  return {};
}

// How an installed copy was taken over into staging.
enum class Taken { Linked, Copied, NotSound, Failed };

// Gives the installed file a second name at the first target where the
// volume allows it, otherwise copies it there, reading it once: the hash of
// what was linked or copied must be the release's, or the new name goes.
Taken take_installed_copy(const fs::path& candidate, const fs::path& target, const std::string& sha256,
                          bool may_link, const CancelToken* cancel) {
  std::error_code code;
  if (may_link) {
    code = platform::link_file(candidate, target);
    if (!code) {
      // Reads the installed file's own data through its new name. On a mismatch just that name is
      // removed, and no copy is tried, since it would hold the same bytes.
      auto digest = hash_file(target, cancel);
      if (digest && *digest == sha256) return Taken::Linked;
      (void)platform::remove_file(target);
      return Taken::NotSound;
    }
    // After an error other than a refusal a name may stand at the target. It goes before the copy,
    // since opening it with Truncate would empty the file behind it, possibly the installed one.
    if (!platform::link_refused(code)) (void)platform::remove_file(target);
  }
  platform::FileReader in = platform::FileReader::open(candidate, code);
  if (code) return Taken::NotSound;
  platform::FileWriter out = platform::FileWriter::open(target, platform::FileWriter::Mode::Truncate, code);
  if (code) return Taken::Failed;
  const std::unique_ptr<char[]> buffer(new char[hash_file_buffer_size]);
  Sha256 hash;
  for (;;) {
    if (cancel != nullptr && cancel->is_fired()) {
      code = std::make_error_code(std::errc::interrupted);
      break;
    }
    const std::size_t got = in.read_some(buffer.get(), hash_file_buffer_size, code);
    if (code || got == 0) break;
    hash.update(buffer.get(), got);
    if ((code = out.write_all(std::string_view(buffer.get(), got)))) break;
  }
  // Closed on each way out of the loop, and its error counts, since a late write failure would
  // otherwise pass as a good copy. A cancel, a read or write error and a wrong hash end alike: the
  // target is removed and the result is NotSound.
  const std::error_code closed = out.close();
  if (!code && !closed && hash.hex() == sha256) return Taken::Copied;
  (void)platform::remove_file(target);
  return Taken::NotSound;
}

// Reused (true) or not (false), or "Cancelled".
Task<StoreResult<bool>> reuse_installed_copy(std::shared_ptr<FetchContext> context, InstalledCopy candidate,
                                             ReleaseFile first, fs::path first_target) {
  asio::thread_pool& pool = context->pool;
  const std::uint64_t size = first.size;
  // A cheap look first: a file of another size cannot hold the content and is turned down without
  // being read.
  auto look = [path = candidate.path, size] {
    std::error_code code;
    const auto info = platform::file_info(path, platform::Links::Follow, code);
    return !code && info.is_regular && !info.is_directory && !info.is_link && info.size == size;
  };
  const bool usable = co_await run_blocking_or(pool, std::move(look), false);
  Taken taken = Taken::NotSound;
  if (usable) {
    // A link shares the installed file's program flag too: only a file whose
    // flag stays is linked, so the installed version is left as it is.
    const bool may_link = candidate.executable == first.executable;
    auto hash_token = std::make_shared<CancelToken>(context->token.child());
    auto take = [path = candidate.path, first_target, sha = first.sha256, may_link, hash_token] {
      return take_installed_copy(path, first_target, sha, may_link, hash_token.get());
    };
    taken = co_await run_blocking_or(pool, std::move(take), Taken::Failed);
  }
  // Checked before the result is used: a copy stopped by a cancel also gives NotSound, which would
  // otherwise send the caller on to a download.
  if (context->token.is_fired()) co_return unexpected(StoreError::cancelled());
  if (taken == Taken::Copied) context->copied.push_back(first_target);
  co_return taken == Taken::Linked || taken == Taken::Copied;
}

Task<StoreResult<void>> download_content(std::shared_ptr<FetchContext> context, ReleaseFile first,
                                         fs::path first_target) {
  const Store& store = context->store;
  asio::thread_pool& pool = context->pool;
  const fs::path part = context->game_folder / "downloads" / (first.sha256 + ".part");
  ProgressReporter* reporter = &context->reporter;
  for (std::uint32_t attempt = 1;; ++attempt) {
    // A new counter for each attempt, holding what that attempt has reported. When it fails the
    // same amount is taken back, so a retry does not count its bytes twice.
    auto counter = std::make_shared<std::atomic<std::int64_t>>(0);
    std::function<void(std::int64_t)> progress = [counter, reporter](std::int64_t delta) {
      attempt_progress(*counter, *reporter, delta);
    };
    auto downloaded = co_await store.download_file(first.sha256, first.size, part, std::move(progress), context->token);
    if (downloaded) break;
    reporter->add_bytes(-counter->load());
    const StoreErrorKind kind = downloaded.error().kind;
    // At most three attempts: the first two failures are followed by waits of 500 and 1000 ms (250
    // << 1 and 250 << 2), the third is final. Other kinds of error end at once, as does a fired
    // token.
    const bool again = (kind == StoreErrorKind::Network || kind == StoreErrorKind::Integrity) && attempt <= 2 &&
                       !context->token.is_fired();
    if (!again) co_return unexpected(std::move(downloaded).error());
    // The wait is not cut short by a cancel.
    co_await sleep_for(std::chrono::milliseconds(250 << attempt));
  }
  auto rename = [part, first_target] {
    std::error_code code;
    code = platform::rename_path(part, first_target);
    return code;
  };
  const std::error_code renamed = co_await run_blocking_or(pool, std::move(rename), blocking_call_failed());
  if (renamed) co_return unexpected(files_error(renamed));
  co_return StoreResult<void>();
}

Task<StoreResult<void>> fetch_content_group(std::shared_ptr<FetchContext> context, ContentGroup group) {
  asio::thread_pool& pool = context->pool;
  const Release& release = context->release;
  // The group must not be empty. Its first file receives the content, and the other paths are
  // copied from there.
  const ReleaseFile first = release.files[group.indices.front()];
  auto first_target = place_release_path(context->staging, first.path);
  if (!first_target) co_return unexpected(std::move(first_target).error());
  auto made = co_await create_dirs(pool, *first_target);
  if (!made) co_return unexpected(std::move(made).error());

  bool reused = false;
  const auto candidate = context->installed_by_hash.find(first.sha256);
  if (candidate != context->installed_by_hash.end()) {
    auto reuse = co_await reuse_installed_copy(context, candidate->second, first, *first_target);
    if (!reuse) co_return unexpected(std::move(reuse).error());
    reused = *reuse;
    if (!reused) {
      const std::uint64_t size = first.size;
      // The content has to be downloaded after all, so the total grows by its size;
      // update_download_size leaves out what the installed release holds.
      context->reporter.update([size](InstallProgress& p) { p.bytes_total = saturating_add(p.bytes_total, size); });
    }
  }
  if (!reused) {
    auto downloaded = co_await download_content(context, first, *first_target);
    if (!downloaded) co_return unexpected(std::move(downloaded).error());
  }

  // Position 0 already stands in staging and just gets its program flag. The others are copied
  // from it, each with a flag of its own, because files of equal content may differ there.
  for (std::size_t position = 0; position < group.indices.size(); ++position) {
    const ReleaseFile& file = release.files[group.indices[position]];
    auto target = place_release_path(context->staging, file.path);
    if (!target) co_return unexpected(std::move(target).error());
    const bool executable = file.executable;
    std::error_code placed;
    if (position > 0) {
      auto folder = co_await create_dirs(pool, *target);
      if (!folder) co_return unexpected(std::move(folder).error());
      auto copy = [from = *first_target, to = *target, executable] { return copy_and_mark(from, to, executable); };
      placed = co_await run_blocking_or(pool, std::move(copy), blocking_call_failed());
    } else {
      auto mark = [to = *target, executable] {
        platform::set_executable(to, executable);
        return std::error_code();
      };
      placed = co_await run_blocking_or(pool, std::move(mark), blocking_call_failed());
    }
    if (placed == blocking_call_failed()) co_return unexpected(background_failed());
    if (placed) co_return unexpected(files_error(placed));
    if (position > 0) context->copied.push_back(*target);
    context->reporter.update([](InstallProgress& p) { ++p.files_done; });
  }
  co_return StoreResult<void>();
}

using GroupResult = std::pair<std::size_t, StoreResult<void>>;

}  // namespace

// The groups must have distinct hashes, as content_groups gives them: two with the same hash would
// download to the same .part file. The loop starts groups while there is room, then waits for one
// result and tries again. After the first error it starts none but keeps receiving until running
// is 0. Later errors are dropped, so the cancels that follow from firing the token do not hide the
// cause.
Task<StoreResult<void>> fetch_release_files(const Store& store, asio::thread_pool& pool, const Release& release,
                                            std::vector<ContentGroup> groups, fs::path staging,
                                            std::map<std::string, InstalledCopy> installed_by_hash, fs::path game_folder,
                                            ProgressReporter& reporter, CancelToken token,
                                            std::vector<fs::path>& copied, std::size_t limit) {
  auto executor = co_await asio::this_coro::executor;
  auto context = std::make_shared<FetchContext>(FetchContext{store, pool, release, std::move(staging),
                                                             std::move(installed_by_hash), std::move(game_folder),
                                                             reporter, token.child(), {}});
  auto finished = std::make_shared<Channel<GroupResult>>(executor);
  std::size_t next = 0;
  std::size_t running = 0;
  std::optional<StoreError> first_error;
  // With a limit of 0 no group would start, and the call would report success with nothing
  // fetched.
  if (limit == 0) limit = 1;
  for (;;) {
    while (!first_error && running < limit && next < groups.size()) {
      const std::size_t index = next++;
      ++running;
      auto job = fetch_content_group(context, std::move(groups[index]));
      // An exception from a group becomes an ordinary failed result, so a message arrives for each
      // started group; without one, running would never come down to 0.
      auto done = [finished, index](std::exception_ptr error, StoreResult<void> result) {
        if (error) result = unexpected(background_failed());
        finished->send(GroupResult(index, std::move(result)));
      };
      asio::co_spawn(executor, std::move(job), std::move(done));
    }
    if (running == 0) break;
    std::optional<GroupResult> result = co_await finished->receive();
    --running;
    if (result && !result->second && !first_error) {
      first_error = std::move(result->second).error();
      // Stop the others, and still wait for each to end: none may be left
      // writing into the game folder once the operation has returned.
      context->token.fire();
    }
  }
  // Handed over after a failure too; by now no group is left that could add to the list.
  copied = std::move(context->copied);
  if (first_error) co_return unexpected(std::move(*first_error));
  co_return StoreResult<void>();
}

}  // namespace launcher_core
