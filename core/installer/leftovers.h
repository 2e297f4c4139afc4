#pragma once
// Kept work: what a killed, failed or cancelled install left in a game folder
// (a staging folder, a version folder state.json does not name) goes, and
// before it goes its verified files become partial downloads named by their
// hash ("downloads/<sha256>.part"), where the next install of that content
// finds them whole and checks their size and hash again before use.
//
// A file whose content is known from a release (a staging folder of that
// release, or of the install that failed) is kept by one rename, with no
// hash. Any other file is hashed first, a piece at a time, so that no call
// on the blocking pool takes long and no tree is held in memory. Nothing is
// ever read, moved or removed through a link.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash/hash.h"
#include "core/schema/release.h"
#include "core/schema/timestamp.h"
#include "platform/file_info.h"
#include "platform/file_reader.h"

namespace launcher_core {

// Whether the path is a folder itself, not a link to one (nor a file).
bool is_real_folder(const std::filesystem::path& path);

// How a leftover folder goes.
enum class LeftoverUse {
  Remove,     // nothing in it is worth keeping (a replaced version)
  ByRelease,  // the files of the given release are kept by path, unhashed
  ByHash,     // every file is hashed and kept under its hash
};

struct Leftover {
  std::filesystem::path folder;
  LeftoverUse use = LeftoverUse::Remove;
};

// What the tidy of one game folder found (all names compared as the system
// gives them, so that names that are not valid text are handled too).
struct TidyPlan {
  std::vector<Leftover> leftovers;
  bool downloads_usable = false;  // a real folder, or none yet
};

struct TidyRules {
  std::optional<std::string> keep;     // the version in use
  std::optional<std::string> discard;  // the version just replaced
  // When the recorded version's install started fetching: a version folder
  // last changed no later than that is one it replaced (killed before the
  // tidy), never an install that came after it.
  std::optional<UtcInstant> recorded_at;
  // The label of the release about to be installed: its own leftovers are
  // kept by path.
  std::optional<std::string> next_label;
  bool keep_nothing = false;  // after a success: every leftover just goes
};

// Blocking: lists the game folder, removes temporary state files and stale
// partial downloads, and says how each leftover goes. A game folder or
// `versions` that is a link gives nothing; a `downloads` that is a link or
// a file is not touched and nothing is kept.
TidyPlan plan_tidy_blocking(const std::filesystem::path& game, const TidyRules& rules);

// Blocking: keeps the files of `release` found whole (by size) at their
// paths in `folder` as partial downloads, but contents in `installed` (the
// installed version has them) and contents already kept at least as long.
// Returns the number of files kept. The folder itself stays.
std::size_t keep_by_release_blocking(const std::filesystem::path& folder, const std::filesystem::path& downloads,
                                     const Release& release, const std::set<std::string, std::less<>>& installed);

// Moves one hashed file to "<sha256>.part" in downloads unless it changed
// since it was looked at (`seen`), or downloads holds that content at least
// as long already; otherwise the file is removed. Blocking.
void keep_hashed_blocking(const std::filesystem::path& file, const std::string& sha256,
                          const platform::FileInfo& seen, const std::filesystem::path& downloads);

// The walk of one leftover folder: its files hashed (ByHash) or removed
// (Remove), the folders removed as they empty, one bounded piece of work
// per call of `step`, which blocks.
class LeftoverWalk {
 public:
  LeftoverWalk(std::filesystem::path top, bool hash);

  struct Hashed {
    std::filesystem::path file;
    std::string sha256;
    platform::FileInfo seen;  // as it was before the hash
  };
  enum class Status { More, Done };
  // Works until the piece of work is done (More) or the whole folder is
  // gone (Done); the files hashed meanwhile are added to `out`, for the
  // caller to keep.
  Status step(std::vector<Hashed>& out);

 private:
  struct Level {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> entries;
    std::size_t next = 0;
  };
  std::filesystem::path top_;
  bool hash_;
  bool started_ = false;
  std::vector<Level> levels_;
  // The file being hashed.
  std::optional<platform::FileReader> reader_;
  Sha256 sha_;
  std::filesystem::path file_;
  platform::FileInfo seen_;
  std::unique_ptr<char[]> buffer_;
};

// Blocking: after a failure, while the volume has less than `margin` free,
// removes the partial downloads of the release's contents (unfinished ones
// first, then the largest) until it has. `free_space` gives none when it
// cannot tell, which keeps everything.
void give_back_space_blocking(const std::filesystem::path& downloads, const Release& release,
                              const std::function<std::optional<std::uint64_t>()>& free_space,
                              std::uint64_t margin);

// Blocking: the bytes of the release's contents already in downloads (whole
// or in part), which the install moves into place instead of writing; the
// contents in `reused` (copied from the installed version) are left out.
std::uint64_t bytes_in_place_blocking(const std::filesystem::path& downloads, const Release& release,
                                      const std::set<std::string, std::less<>>& reused);

}  // namespace launcher_core
