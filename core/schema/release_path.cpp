#include "core/schema/release_path.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/schema/rules.h"
#include "core/unicode/unicode.h"
#include "platform/paths.h"

namespace launcher_core {

namespace {

constexpr bool is_refused_char(unsigned char c) {
  switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
    case 0x7F: return true;
    default: return c < 0x20;
  }
}

// What one byte tells of a path, looked up rather than tested: the path
// check or-s them over every byte.
constexpr std::uint8_t refused_byte = 1, non_ascii = 2;
constexpr auto byte_kinds = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (is_refused_char(static_cast<unsigned char>(c))) table[c] |= refused_byte;
    if (c >= 0x80) table[c] |= non_ascii;
  }
  return table;
}();

// A device name of Windows: the stem before the first ".", in lower case, is
// con, prn, aux, nul, or com / lpt with one digit (superscripts 1-3 count).
bool is_reserved_name(std::string_view segment) {
  const std::string_view written = segment.substr(0, segment.find('.'));
  // Every reserved stem is 3 to 5 bytes long (com and a two-byte superscript
  // at most): longer or shorter ones need no lower-casing.
  if (written.size() < 3 || written.size() > 5) return false;
  // An ASCII stem is lowered in place; the full mapping is only needed for
  // other text (a capital that lowers to ASCII, such as the Kelvin sign,
  // is not ASCII itself).
  bool ascii = true;
  char lowered[5];
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto byte = static_cast<unsigned char>(written[i]);
    ascii &= byte < 0x80;
    lowered[i] = static_cast<char>(byte + (static_cast<unsigned>(byte - 'A') < 26u ? 32 : 0));
  }
  const std::string full = ascii ? std::string() : unicode::to_lower(written);
  const std::string_view stem = ascii ? std::string_view(lowered, written.size()) : std::string_view(full);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  if (stem.size() < 4 || (!stem.starts_with("com") && !stem.starts_with("lpt"))) return false;
  const std::string_view rest = stem.substr(3);
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  return rest == "\xc2\xb9" || rest == "\xc2\xb2" || rest == "\xc2\xb3";
}

// Length in UTF-16 units of ASCII text or of any other UTF-8 text.
std::size_t units(std::string_view text, bool ascii) { return ascii ? text.size() : unicode::utf16_length(text); }

Expected<void, std::string> check_segment(std::string_view segment, bool ascii) {
  if (segment == "." || segment == "..") return unexpected("has a . or .. segment");
  if (segment.empty()) return unexpected("has an empty segment");
  if (units(segment, ascii) > max_release_segment_length) return unexpected("has a segment longer than 255 characters");
  if (segment.back() == ' ' || segment.back() == '.') return unexpected("has a segment ending in a dot or a space");
  if (is_reserved_name(segment)) return unexpected("uses the reserved Windows name " + std::string(segment));
  return {};
}

StoreError refused(std::string_view path, std::string_view reason) {
  return StoreError("Release path " + quoted_form(path) + " " + std::string(reason), StoreErrorKind::Refused);
}

// One place of a file-set table: the index of a recorded path and the high
// bits of its hash. Paths of a release often have one length, so telling
// most unequal ones apart by the bits saves comparing their text.
constexpr std::uint32_t empty = UINT32_MAX;
struct Slot {
  std::uint32_t index = empty;
  std::uint32_t tag = 0;
};
std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

// The recorded files of a file-set check: an open-addressing table of
// indices into the lower-cased paths, sized once for all of them, so that
// recording 100,000 files allocates nothing per file.
class FileSet {
 public:
  explicit FileSet(const std::vector<std::string_view>& keys) : keys_(keys) {
    std::size_t size = 16;
    while (size < keys.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
  }

  // Records keys[index]; false when an equal path was recorded before.
  bool insert(std::size_t index) {
    const std::size_t hash = std::hash<std::string_view>{}(keys_[index]);
    std::size_t slot = hash & mask_;
    for (; slots_[slot].index != empty; slot = (slot + 1) & mask_) {
      if (slots_[slot].tag == tag_of(hash) && keys_[slots_[slot].index] == keys_[index]) return false;
    }
    slots_[slot] = Slot{static_cast<std::uint32_t>(index), tag_of(hash)};
    return true;
  }

  bool contains(std::string_view key) const {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    for (std::size_t slot = hash & mask_; slots_[slot].index != empty; slot = (slot + 1) & mask_) {
      if (slots_[slot].tag == tag_of(hash) && keys_[slots_[slot].index] == key) return true;
    }
    return false;
  }

 private:
  const std::vector<std::string_view>& keys_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// True when `folder` (a path up to one of its slashes) is a folder of
// `path` too.
bool shares_folder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path[folder.size()] == '/' && path.starts_with(folder);
}

template <class Text>
Expected<void, std::string> check_file_set(std::span<const Text> paths) {
  // Every path lower-cased once, all of them in one buffer: a release of
  // 100,000 files makes one allocation here, not one per path.
  std::size_t total = 0;
  for (const auto& path : paths) total += std::string_view(path).size();
  std::string buffer;
  buffer.reserve(total + total / 8);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(paths.size());
  for (const auto& path : paths) {
    const std::size_t at = buffer.size();
    unicode::append_lower(buffer, path);
    spans.emplace_back(at, buffer.size() - at);
  }
  std::vector<std::string_view> lowered;
  lowered.reserve(paths.size());
  for (const auto& [at, size] : spans) lowered.push_back(std::string_view(buffer).substr(at, size));

  FileSet files(lowered);
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (!files.insert(i)) return unexpected(std::string(paths[i]) + " appears twice (letter case is ignored)");
  }
  // The folders the paths imply, each once, in the order first met, so that
  // the clash named is always the same one: the first folder of the first
  // such path. A release has far fewer folders than files, so the look-ups
  // in the large set of files are few.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> folders;
  std::string_view before;
  for (const std::string_view lower : lowered) {
    for (std::size_t slash = lower.find('/'); slash != std::string_view::npos; slash = lower.find('/', slash + 1)) {
      const std::string_view folder = lower.substr(0, slash);
      // Paths of one folder mostly follow each other: a folder of the path
      // before is in the set already.
      if (shares_folder(before, folder)) continue;
      if (seen.insert(folder).second) folders.push_back(folder);
    }
    before = lower;
  }
  for (const std::string_view folder : folders) {
    if (files.contains(folder)) return unexpected(std::string(folder) + " is both a file and a folder");
  }
  return {};
}

// The paths of a large release lower-cased, hashed and recorded on many
// threads. Equal paths have equal hashes, so the set is cut by hash into
// shards that each record their paths in list order on their own: the
// first path a shard finds recorded before is the first repeated path of
// that shard, and the lowest of them over the shards is the first of all.
class ShardedFileSet {
 public:
  ShardedFileSet(std::span<const std::string_view> paths, const Parallel& parallel, std::size_t chunk)
      : count_(paths.size()), chunk_(chunk), chunks_((count_ + chunk - 1) / chunk), shards_(std::min<std::size_t>(chunks_, 64)) {
    lowered_.resize(count_);
    hashes_.resize(count_);
    buffers_.resize(chunks_);
    std::vector<std::size_t> per_shard(chunks_ * shards_, 0);  // [chunk][shard]
    parallel.for_each(chunks_, [&](std::size_t c) {
      const std::size_t begin = c * chunk_, end = std::min(count_, begin + chunk_);
      std::size_t total = 0;
      for (std::size_t i = begin; i < end; ++i) total += paths[i].size();
      std::string& buffer = buffers_[c];
      buffer.reserve(total + total / 8);
      std::vector<std::size_t> ends;
      ends.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        unicode::append_lower(buffer, paths[i]);
        ends.push_back(buffer.size());
      }
      std::size_t at = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const std::size_t until = ends[i - begin];
        lowered_[i] = std::string_view(buffer).substr(at, until - at);
        at = until;
        hashes_[i] = hash(lowered_[i]);
        ++per_shard[c * shards_ + shard_of(hashes_[i])];
      }
    });
    // Each shard's paths in list order: the pieces in order, and each
    // piece's own paths in order.
    shard_begin_.assign(shards_ + 1, 0);
    std::vector<std::size_t> place(chunks_ * shards_);
    std::size_t at = 0;
    for (std::size_t s = 0; s < shards_; ++s) {
      shard_begin_[s] = at;
      for (std::size_t c = 0; c < chunks_; ++c) {
        place[c * shards_ + s] = at;
        at += per_shard[c * shards_ + s];
      }
    }
    shard_begin_[shards_] = at;
    order_.resize(count_);
    parallel.for_each(chunks_, [&](std::size_t c) {
      const std::size_t begin = c * chunk_, end = std::min(count_, begin + chunk_);
      for (std::size_t i = begin; i < end; ++i)
        order_[place[c * shards_ + shard_of(hashes_[i])]++] = static_cast<std::uint32_t>(i);
    });
    tables_.resize(shards_);
    masks_.resize(shards_);
    repeated_.assign(shards_, count_);
    parallel.for_each(shards_, [&](std::size_t s) { record_shard(s); });
  }

  // The index of the first path equal to one before it, or none.
  std::optional<std::size_t> first_repeated() const {
    const std::size_t first = *std::min_element(repeated_.begin(), repeated_.end());
    return first < count_ ? std::optional(first) : std::nullopt;
  }

  // The first folder, in the order the paths imply them, that is a file too.
  std::optional<std::string_view> first_clash(const Parallel& parallel) const {
    std::vector<std::size_t> clash_at(chunks_, count_);
    std::vector<std::string_view> clash(chunks_);
    parallel.for_each(chunks_, [&](std::size_t c) {
      const std::size_t begin = c * chunk_, end = std::min(count_, begin + chunk_);
      for (std::size_t i = begin; i < end; ++i) {
        const std::string_view lower = lowered_[i];
        const std::string_view before = i > 0 ? lowered_[i - 1] : std::string_view();
        for (std::size_t slash = lower.find('/'); slash != std::string_view::npos; slash = lower.find('/', slash + 1)) {
          const std::string_view folder = lower.substr(0, slash);
          // A folder of the path before was looked up there already.
          if (shares_folder(before, folder)) continue;
          if (contains(folder)) {
            clash_at[c] = i;
            clash[c] = folder;
            return;
          }
        }
      }
    });
    // The earliest path with a clash names the clash: its first clashing
    // folder is met before any other clashing folder.
    for (std::size_t c = 0; c < chunks_; ++c)
      if (clash_at[c] < count_) return clash[c];
    return std::nullopt;
  }

 private:
  static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  // The table slot takes the low bits of the hash; the shard, the high ones.
  std::size_t shard_of(std::size_t hash) const { return (hash >> 40) % shards_; }

  void record_shard(std::size_t s) {
    const std::size_t size = shard_begin_[s + 1] - shard_begin_[s];
    std::size_t slots = 16;
    while (slots < size * 2) slots *= 2;
    std::vector<Slot>& table = tables_[s];
    table.assign(slots, Slot{});
    masks_[s] = slots - 1;
    for (std::size_t k = shard_begin_[s]; k < shard_begin_[s + 1]; ++k) {
      const std::uint32_t index = order_[k];
      const std::size_t h = hashes_[index];
      std::size_t slot = h & masks_[s];
      bool seen = false;
      for (; table[slot].index != empty; slot = (slot + 1) & masks_[s]) {
        if (table[slot].tag == tag_of(h) && lowered_[table[slot].index] == lowered_[index]) {
          seen = true;
          break;
        }
      }
      if (seen) {
        repeated_[s] = index;
        return;
      }
      table[slot] = Slot{index, tag_of(h)};
    }
  }

  bool contains(std::string_view key) const {
    const std::size_t h = hash(key);
    const std::size_t s = shard_of(h);
    const std::vector<Slot>& table = tables_[s];
    for (std::size_t slot = h & masks_[s]; table[slot].index != empty; slot = (slot + 1) & masks_[s]) {
      if (table[slot].tag == tag_of(h) && lowered_[table[slot].index] == key) return true;
    }
    return false;
  }

  std::size_t count_, chunk_, chunks_, shards_;
  std::vector<std::string> buffers_;
  std::vector<std::string_view> lowered_;
  std::vector<std::size_t> hashes_;
  std::vector<std::uint32_t> order_;
  std::vector<std::size_t> shard_begin_;
  std::vector<std::vector<Slot>> tables_;
  std::vector<std::size_t> masks_;
  std::vector<std::size_t> repeated_;
};

}  // namespace

namespace {

// True when a segment of an ASCII path could break a segment rule (the
// rules themselves then name which one).
bool segment_suspect(std::string_view segment, std::size_t stem) {
  if (segment.empty() || segment.size() > max_release_segment_length) return true;
  // A segment ending in a dot covers . and .. too.
  if (segment.back() == ' ' || segment.back() == '.') return true;
  return stem >= 3 && stem <= 5 && is_reserved_name(segment);
}

// Holds for an ASCII path that keeps every rule, found in one pass over its
// bytes; false sends any other path to the rules one by one, which name the
// first broken one.
bool plainly_allowed(std::string_view path) {
  if (path.size() > max_release_path_length || path.front() == '/') return false;
  unsigned kinds = 0;
  bool suspect = false;
  std::size_t start = 0;                     // of the segment
  std::size_t dot = std::string_view::npos;  // the segment's first dot
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    kinds |= byte_kinds[static_cast<unsigned char>(c)];
    if (c == '/') {
      suspect |= segment_suspect(path.substr(start, i - start), (dot == std::string_view::npos ? i : dot) - start);
      start = i + 1;
      dot = std::string_view::npos;
    } else if (c == '.' && dot == std::string_view::npos) {
      dot = i;
    }
  }
  suspect |= segment_suspect(path.substr(start), (dot == std::string_view::npos ? path.size() : dot) - start);
  return kinds == 0 && !suspect;
}

}  // namespace

Expected<void, std::string> check_release_path(std::string_view path) {
  if (path.empty()) return unexpected("is empty");
  if (plainly_allowed(path)) return {};
  // One pass finds whether the path is ASCII and whether it holds a refused
  // character; ASCII paths then skip the Unicode work of the length and
  // normal-form rules. The rules still answer in their own order.
  unsigned kinds = 0;
  for (const char c : path) kinds |= byte_kinds[static_cast<unsigned char>(c)];
  const bool ascii = (kinds & non_ascii) == 0;
  const bool refused_char = (kinds & refused_byte) != 0;
  if (units(path, ascii) > max_release_path_length) return unexpected("is longer than 1024 characters");
  if (!ascii && !unicode::is_nfc(path)) return unexpected("is not in Unicode normal form C");
  if (refused_char) return unexpected("contains a character some systems do not allow in a file name");
  if (path.front() == '/') return unexpected("is absolute");
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (auto reason = check_segment(segment, ascii); !reason) return reason;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

StoreResult<std::filesystem::path> place_release_path(const std::filesystem::path& root, std::string_view path) {
  if (auto reason = check_release_path(path); !reason) return unexpected(refused(path, reason.error()));
  std::error_code error;
  const std::filesystem::path absolute_root = platform::make_absolute(root, error);
  if (error || absolute_root.empty())
    return unexpected(refused(path, "has no place: " + (error ? error.message() : std::string("no absolute form"))));

  std::filesystem::path placed = absolute_root;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    placed /= std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(segment.data()), segment.size()));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  // Guard the joining: the result must start with every component of the
  // root and go further.
  auto root_part = absolute_root.begin();
  auto placed_part = placed.begin();
  for (; root_part != absolute_root.end(); ++root_part, ++placed_part) {
    if (placed_part == placed.end() || *placed_part != *root_part) return unexpected(refused(path, "leaves its folder"));
  }
  if (placed_part == placed.end()) return unexpected(refused(path, "leaves its folder"));
  return placed;
}

Expected<void, std::string> check_release_file_set(std::span<const std::string_view> paths) {
  return check_file_set(paths);
}

Expected<void, std::string> check_release_file_set(std::span<const std::string> paths) {
  return check_file_set(paths);
}

Expected<void, std::string> check_release_file_set(std::span<const std::string_view> paths, const Parallel& parallel,
                                                   std::size_t chunk_paths) {
  chunk_paths = std::max<std::size_t>(chunk_paths, 1);
  if (paths.size() <= chunk_paths) return check_file_set(paths);
  const ShardedFileSet files(paths, parallel, chunk_paths);
  if (const auto repeated = files.first_repeated())
    return unexpected(std::string(paths[*repeated]) + " appears twice (letter case is ignored)");
  if (const auto folder = files.first_clash(parallel)) return unexpected(std::string(*folder) + " is both a file and a folder");
  return {};
}

}  // namespace launcher_core
