#include "core/schema/release_path.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/schema/rules.h"
#include "core/unicode/unicode.h"
#include "platform/paths.h"

namespace launcher_core {

namespace {

bool is_refused_char(unsigned char c) {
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

// A device name of Windows: the stem before the first ".", in lower case, is
// con, prn, aux, nul, or com / lpt with one digit (superscripts 1-3 count).
bool is_reserved_name(std::string_view segment) {
  const std::string_view written = segment.substr(0, segment.find('.'));
  // Every reserved stem is 3 to 5 bytes long (com and a two-byte superscript
  // at most): longer or shorter ones need no lower-casing.
  if (written.size() < 3 || written.size() > 5) return false;
  const std::string stem = unicode::to_lower(written);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view rest = std::string_view(stem).substr(3);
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

// The recorded files of a file-set check: an open-addressing table of
// indices into the lower-cased paths, sized once for all of them, so that
// recording 100,000 files allocates nothing per file.
class FileSet {
 public:
  explicit FileSet(const std::vector<std::string_view>& keys) : keys_(keys) {
    std::size_t size = 16;
    while (size < keys.size() * 2) size *= 2;
    slots_.assign(size, empty);
    mask_ = size - 1;
  }

  // Records keys[index]; false when an equal path was recorded before.
  bool insert(std::size_t index) {
    std::size_t slot = std::hash<std::string_view>{}(keys_[index]) & mask_;
    while (slots_[slot] != empty) {
      if (keys_[slots_[slot]] == keys_[index]) return false;
      slot = (slot + 1) & mask_;
    }
    slots_[slot] = static_cast<std::uint32_t>(index);
    return true;
  }

  bool contains(std::string_view key) const {
    std::size_t slot = std::hash<std::string_view>{}(key) & mask_;
    while (slots_[slot] != empty) {
      if (keys_[slots_[slot]] == key) return true;
      slot = (slot + 1) & mask_;
    }
    return false;
  }

 private:
  static constexpr std::uint32_t empty = UINT32_MAX;
  const std::vector<std::string_view>& keys_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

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
  for (const std::string_view lower : lowered) {
    for (std::size_t slash = lower.find('/'); slash != std::string_view::npos; slash = lower.find('/', slash + 1)) {
      const std::string_view folder = lower.substr(0, slash);
      if (seen.insert(folder).second) folders.push_back(folder);
    }
  }
  for (const std::string_view folder : folders) {
    if (files.contains(folder)) return unexpected(std::string(folder) + " is both a file and a folder");
  }
  return {};
}

}  // namespace

Expected<void, std::string> check_release_path(std::string_view path) {
  if (path.empty()) return unexpected("is empty");
  // One pass finds whether the path is ASCII and whether it holds a refused
  // character; ASCII paths then skip the Unicode work of the length and
  // normal-form rules. The rules still answer in their own order.
  bool ascii = true;
  bool refused_char = false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    ascii &= byte < 0x80;
    refused_char |= is_refused_char(byte);
  }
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

}  // namespace launcher_core
