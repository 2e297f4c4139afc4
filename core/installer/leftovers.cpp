/*
 * Turns staging and version folders left in a game folder into partial downloads where their files
 * can still serve, and deletes the rest. plan_tidy_blocking pairs each leftover with a use.
 * keep_by_release_blocking then renames files found at the paths of a known release, while a
 * LeftoverWalk hashes or removes a folder piece by piece and hands the hashed files to its caller
 * for keep_hashed_blocking. The two space functions look at the same .part names, to count their
 * bytes or to free them. The functions meet on disk, in the downloads folder; just the walk
 * carries state from call to call.
 */
#include "core/installer/leftovers.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/common/saturating.h"
#include "core/installer/folders.h"
#include "core/schema/release_path.h"
#include "platform/file_ops.h"
#include "platform/remove_tree.h"

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

// Bytes hashed, and entries handled, in one piece of a walk.
constexpr std::uint64_t walk_piece_bytes = 16 << 20;
// The second bound on a piece: entries that are removed or listed add no hashed bytes, so a folder
// of many such files would otherwise be handled in one long call.
constexpr int walk_piece_entries = 256;

bool is_stale(const platform::FileInfo& info) { return is_stale_at(info, std::chrono::system_clock::now()); }

bool starts_with(const fs::path& name, const fs::path::string_type& prefix) {
  return name.native().starts_with(prefix);
}

fs::path::string_type native_of(const std::string& text) { return fs::path(text).native(); }

// "state.", 16 lowercase hex digits, ".tmp": a temporary of write_install_state.
bool is_state_temporary(const fs::path& name) {
  const auto& text = name.native();
  // 6 + 16 + 4 is 26 characters, as in state.0123456789abcdef.tmp. With the length settled first,
  // the loop below can read positions 6 to 21 without a range check.
  if (text.size() != 6 + 16 + 4) return false;
  if (!starts_with(name, native_of("state.")) || !text.ends_with(native_of(".tmp"))) return false;
  for (std::size_t i = 6; i < 6 + 16; ++i) {
    const auto c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool same_file_state(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds && a.is_regular == b.is_regular;
}

// Whether the part holds at least `size` bytes already.
bool kept_already(const fs::path& part, std::uint64_t size) {
  std::error_code code;
  const auto there = platform::file_info(part, platform::Links::DoNotFollow, code);
  return !code && there.size >= size;
}

// Every folder from `top` (exclusive) down to the parent of `file` is a real
// folder, not a link; `checked` remembers folders found real.
bool under_real_folders(const fs::path& top, const fs::path& file, std::set<fs::path>& checked) {
  std::vector<fs::path> chain;
  // Climbs from the file towards top and may stop at a folder in checked: folders enter that set
  // from the top down, so those above a remembered one were found real before it. The test for the
  // root ends the climb when the file does not lie under top.
  for (fs::path at = file.parent_path(); at != top; at = at.parent_path()) {
    if (at.empty() || at == at.parent_path()) return false;
    if (checked.count(at)) break;
    chain.push_back(at);
  }
  // Outermost first: for top/a/b/file the chain is b, a and the check runs a, then b, so a link at
  // a is met before b is looked up through it.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!is_real_folder(*it)) return false;
    checked.insert(*it);
  }
  return true;
}

bool make_downloads(const fs::path& downloads) {
  if (is_real_folder(downloads)) return true;
  if (platform::create_folders(downloads)) return false;
  return is_real_folder(downloads);
}

}  // namespace

bool is_real_folder(const fs::path& path) {
  std::error_code code;
  const auto info = platform::file_info(path, platform::Links::DoNotFollow, code);
  return !code && info.is_directory && !info.is_link;
}

TidyPlan plan_tidy_blocking(const fs::path& game, const TidyRules& rules) {
  TidyPlan plan;
  if (!is_real_folder(game)) return plan;

  const fs::path downloads = game / "downloads";
  std::error_code code;
  const auto downloads_info = platform::file_info(downloads, platform::Links::DoNotFollow, code);
  // A missing folder counts as usable because make_downloads creates it once a file is to be kept.
  // Any other lookup error counts as unusable, and then every leftover is planned as Remove.
  plan.downloads_usable = code ? code == std::errc::no_such_file_or_directory
                               : downloads_info.is_directory && !downloads_info.is_link;
  if (!code && plan.downloads_usable) {
    // Stale partial downloads, judged by what each entry leads to.
    std::error_code listed;
    for (const fs::path& entry : platform::folder_entries(downloads, listed)) {
      std::error_code info_code;
      const auto info = platform::file_info(entry, platform::Links::Follow, info_code);
      if (!info_code && is_stale(info)) (void)platform::remove_file(entry);
    }
  }

  const LeftoverUse unknown = rules.keep_nothing || !plan.downloads_usable ? LeftoverUse::Remove : LeftoverUse::ByHash;
  auto use_of = [&](const fs::path& name, const fs::path::string_type& release_prefix) {
    if (unknown == LeftoverUse::Remove) return LeftoverUse::Remove;
    if (rules.next_label && starts_with(name, release_prefix)) return LeftoverUse::ByRelease;
    return unknown;
  };
  const fs::path::string_type staging_prefix = native_of("staging-");
  fs::path::string_type next_staging, next_version;
  if (rules.next_label) {
    // The closing dash ends the label: with next_label 1.2 the prefix is staging-1.2-, which
    // staging-1.20-x does not match.
    next_staging = native_of("staging-" + *rules.next_label + "-");
    next_version = native_of(*rules.next_label + "-");
  }

  std::error_code listed;
  for (const fs::path& entry : platform::folder_entries(game, listed)) {
    const fs::path name = entry.filename();
    if (name.native().size() >= staging_prefix.size() && starts_with(name, staging_prefix)) {
      plan.leftovers.push_back({entry, use_of(name, next_staging)});
    } else if (is_state_temporary(name)) {
      // A state write that failed or was killed; the game's lock is held, so
      // no write of this game is running now.
      (void)platform::remove_file(entry);
    }
  }

  const fs::path versions = game / "versions";
  if (!is_real_folder(versions)) return plan;
  std::optional<fs::path::string_type> keep, discard;
  if (rules.keep) keep = native_of(*rules.keep);
  if (rules.discard) discard = native_of(*rules.discard);
  for (const fs::path& entry : platform::folder_entries(versions, listed)) {
    const fs::path name = entry.filename();
    if (keep && name.native() == *keep) continue;
    LeftoverUse use = use_of(name, next_version);
    if (discard && name.native() == *discard) use = LeftoverUse::Remove;
    // Example: with recorded_at at second 100, a folder last changed at 90 or at exactly 100
    // becomes Remove, while one changed at 110 keeps its use. A time that cannot be read changes
    // nothing.
    if (rules.recorded_at && use != LeftoverUse::Remove) {
      std::error_code info_code;
      const auto info = platform::file_info(entry, platform::Links::DoNotFollow, info_code);
      const UtcInstant changed{info.modified_seconds, info.modified_nanoseconds};
      if (!info_code && changed <= *rules.recorded_at) use = LeftoverUse::Remove;
    }
    plan.leftovers.push_back({entry, use});
  }
  return plan;
}

std::size_t keep_by_release_blocking(const fs::path& folder, const fs::path& downloads, const Release& release,
                                     const std::set<std::string, std::less<>>& installed) {
  if (!is_real_folder(folder)) return 0;
  std::set<fs::path> real_folders;
  bool downloads_made = false;
  std::size_t kept = 0;
  for (const ReleaseFile& file : release.files) {
    if (file.size == 0 || installed.count(file.sha256)) continue;
    auto placed = place_release_path(folder, file.path);
    if (!placed || !under_real_folders(folder, *placed, real_folders)) continue;
    std::error_code code;
    const auto info = platform::file_info(*placed, platform::Links::DoNotFollow, code);
    // Kind, size and age are the whole test; no bytes are read, so whether the content is right is
    // left to the hash check of the next install.
    if (code || !info.is_regular || info.is_link || info.size != file.size || is_stale(info)) continue;
    const fs::path part = downloads / (file.sha256 + ".part");
    // Also settles duplicates: when two paths share a hash, the first rename leaves a part of full
    // size, so the second file is passed over and stays in the folder.
    if (kept_already(part, file.size)) continue;
    if (!downloads_made && !(downloads_made = make_downloads(downloads))) return kept;
    if (!platform::rename_path(*placed, part)) ++kept;
  }
  return kept;
}

void keep_hashed_blocking(const fs::path& file, const std::string& sha256, const platform::FileInfo& seen,
                          const fs::path& downloads) {
  std::error_code code;
  // A second look, compared below with the one taken before the hash. If it fails the file is left
  // alone; otherwise the file is renamed into downloads or, when one of the conditions stops that,
  // removed.
  const auto now = platform::file_info(file, platform::Links::DoNotFollow, code);
  if (code) return;
  // A file written to while it was hashed holds other bytes than its hash
  // says: it goes with its folder.
  if (!same_file_state(now, seen) || now.is_link || kept_already(downloads / (sha256 + ".part"), now.size) ||
      !make_downloads(downloads) || platform::rename_path(file, downloads / (sha256 + ".part"))) {
    (void)platform::remove_file(file);
  }
}

LeftoverWalk::LeftoverWalk(fs::path top, bool hash) : top_(std::move(top)), hash_(hash) {}

// The open folders form a stack, so the walk goes depth first; the stack, the open reader and the
// running hash survive between calls, and a large file is hashed across several of them. The
// caller must empty out between calls: while it holds entries, a finished folder is not removed
// and the walk cannot get past it.
LeftoverWalk::Status LeftoverWalk::step(std::vector<Hashed>& out) {
  if (!started_) {
    started_ = true;
    if (!is_real_folder(top_)) {
      // A link (or a file) in the place of a folder goes itself; what it
      // leads to stays.
      (void)platform::remove_file(top_);
      return Status::Done;
    }
    std::error_code listed;
    levels_.push_back(Level{top_, platform::folder_entries(top_, listed)});
  }
  std::uint64_t hashed = 0;
  int handled = 0;
  while (hashed < walk_piece_bytes && handled < walk_piece_entries) {
    if (reader_) {
      if (!buffer_) buffer_.reset(new char[hash_file_buffer_size]);
      std::error_code code;
      const std::size_t got = reader_->read_some(buffer_.get(), hash_file_buffer_size, code);
      if (code || got == 0) {
        // The file is closed before it is removed here or handed to the caller for its rename,
        // since some systems refuse both on an open file.
        reader_.reset();
        if (code) {
          (void)platform::remove_file(file_);
          continue;
        }
        out.push_back(Hashed{std::move(file_), sha_.hex(), seen_});
        continue;
      }
      sha_.update(buffer_.get(), got);
      hashed += got;
      continue;
    }
    if (levels_.empty()) return Status::Done;
    Level& level = levels_.back();
    ++handled;
    // Returning before the pop leaves this level in place, so the next call comes back to it and
    // removes the folder. Removing it now would take the hashed files along.
    if (level.next == level.entries.size()) {
      // The files hashed are kept before their folder goes.
      if (!out.empty()) return Status::More;
      // Emptied (or holding only what could not go): the folder goes.
      (void)platform::remove_tree(level.folder);
      levels_.pop_back();
      continue;
    }
    // Moved out of the level first, because the push_back below may reallocate levels_ and leave
    // the level reference dangling.
    const fs::path entry = std::move(level.entries[level.next++]);
    std::error_code code;
    const auto info = platform::file_info(entry, platform::Links::DoNotFollow, code);
    if (code) continue;
    if (info.is_directory && !info.is_link) {
      std::error_code listed;
      std::vector<fs::path> entries = platform::folder_entries(entry, listed);
      levels_.push_back(Level{entry, std::move(entries)});
      continue;
    }
    // With hash_ false nothing passes and the entry is removed. Links, empty files and stale files
    // go the same way, as does a file that cannot be opened.
    if (hash_ && info.is_regular && !info.is_link && info.size > 0 && !is_stale(info)) {
      std::error_code opened;
      platform::FileReader reader = platform::FileReader::open(entry, opened);
      if (!opened) {
        reader_.emplace(std::move(reader));
        sha_ = Sha256();
        file_ = entry;
        seen_ = info;
        continue;
      }
    }
    (void)platform::remove_file(entry);
  }
  return Status::More;
}

void give_back_space_blocking(const fs::path& downloads, const Release& release,
                              const std::function<std::optional<std::uint64_t>()>& free_space, std::uint64_t margin) {
  auto short_of_margin = [&] {
    const auto free = free_space();
    return free && *free < margin;
  };
  if (!short_of_margin() || !is_real_folder(downloads)) return;
  struct Part {
    fs::path path;
    std::uint64_t size;
    bool whole;
  };
  std::vector<Part> parts;
  std::set<std::string_view> seen;
  for (const ReleaseFile& file : release.files) {
    if (!seen.insert(file.sha256).second) continue;
    const fs::path part = downloads / (file.sha256 + ".part");
    std::error_code code;
    const auto info = platform::file_info(part, platform::Links::DoNotFollow, code);
    if (code || info.is_directory) continue;
    parts.push_back({part, info.size, info.size == file.size});
  }
  // Unfinished parts sort first, then larger before smaller: a whole part of 50 bytes and
  // unfinished ones of 10 and 30 are removed in the order 30, 10, 50.
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
    if (a.whole != b.whole) return !a.whole;
    return a.size > b.size;
  });
  for (const Part& part : parts) {
    // Asked again before each removal, so the loop ends as soon as the margin is reached.
    if (!short_of_margin()) return;
    (void)platform::remove_file(part.path);
  }
}

std::uint64_t bytes_in_place_blocking(const fs::path& downloads, const Release& release,
                                      const std::set<std::string, std::less<>>& reused) {
  std::uint64_t total = 0;
  std::set<std::string_view> seen;
  for (const ReleaseFile& file : release.files) {
    // One part serves all files with the same hash, so it is counted once. For a content of 100
    // bytes, a part of 40 adds 40 and one of 120 adds nothing.
    if (!seen.insert(file.sha256).second || reused.count(file.sha256)) continue;
    std::error_code code;
    const auto info = platform::file_info(downloads / (file.sha256 + ".part"), platform::Links::DoNotFollow, code);
    // A partial file longer than its content is deleted by the download.
    if (code || !info.is_regular || info.is_link || info.size > file.size) continue;
    total = saturating_add(total, info.size);
  }
  return total;
}

}  // namespace launcher_core
