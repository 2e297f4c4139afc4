#include "launcher/library/kept_release.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/common/saturating.h"
#include "core/hash/hash.h"

namespace olvane_launcher {

namespace {

// Four bytes from eight lowercase hex digits, all at once: a digit's value
// is its low four bits, plus nine for the letters (the only digits with
// bit 6 set). Each even byte then takes its odd neighbour as its low half,
// and the even bytes are gathered.
std::uint32_t hex_word_bytes(std::uint64_t digits) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  const std::uint64_t values = (digits & (ones * 0x0f)) + ((digits >> 6) & ones) * 9;
  const std::uint64_t pairs = (values << 4) | (values >> 8);
  return static_cast<std::uint32_t>((pairs & 0xff) | ((pairs >> 8) & 0xff00) | ((pairs >> 16) & 0xff0000) |
                                    ((pairs >> 24) & 0xff000000));
}

// The hash's bytes. Stored releases only hold 64 lowercase hex digits; any
// other text is keyed by the digest of its own bytes, which keeps two
// different texts apart as the text comparison would.
std::array<std::uint8_t, 32> content_key(const std::string& sha256) {
  if (launcher_core::check_sha256_hex(sha256)) {
    static_assert(std::endian::native == std::endian::little, "the digits are read as little-endian words");
    std::array<std::uint8_t, 32> key;
    for (std::size_t i = 0; i < 8; ++i) {
      std::uint64_t digits;
      std::memcpy(&digits, sha256.data() + 8 * i, sizeof digits);
      const std::uint32_t bytes = hex_word_bytes(digits);
      std::memcpy(key.data() + 4 * i, &bytes, sizeof bytes);
    }
    return key;
  }
  launcher_core::Sha256 hash;
  hash.update(std::string_view("not hex:"));
  hash.update(sha256);
  return hash.digest();
}

// The first eight bytes of a hash as a number that orders like the bytes.
std::uint64_t leading_bytes(const ReleaseContent& content) {
  std::uint64_t word;
  std::memcpy(&word, content.sha256.data(), sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Byte order of the hashes. Hashes almost always differ in their first
// eight bytes, which one integer comparison settles.
bool key_less(const ReleaseContent& a, const ReleaseContent& b) {
  const std::uint64_t x = leading_bytes(a), y = leading_bytes(b);
  if (x != y) return x < y;
  return std::memcmp(a.sha256.data() + 8, b.sha256.data() + 8, 24) < 0;
}

// key_less as a function object, which the sorts inline.
constexpr auto by_key = [](const ReleaseContent& a, const ReleaseContent& b) { return key_less(a, b); };

// The first of each run of equal hashes, as the facts' shared contents.
void keep_distinct(ReleaseFacts& facts, std::vector<ReleaseContent> sorted) {
  auto same = [](const ReleaseContent& a, const ReleaseContent& b) { return a.sha256 == b.sha256; };
  sorted.erase(std::unique(sorted.begin(), sorted.end(), same), sorted.end());
  sorted.shrink_to_fit();
  facts.contents = std::make_shared<const std::vector<ReleaseContent>>(std::move(sorted));
}

}  // namespace

ReleaseFacts release_facts(const launcher_core::Release& release) {
  ReleaseFacts facts = release_contents(release);
  facts.label = launcher_core::release_label(release);
  return facts;
}

ReleaseFacts release_contents(const launcher_core::Release& release) {
  ReleaseFacts facts;
  std::vector<ReleaseContent> contents;
  contents.reserve(release.files.size());
  for (const auto& file : release.files) {
    facts.size = launcher_core::saturating_add(facts.size, file.size);
    contents.push_back(ReleaseContent{content_key(file.sha256), file.size});
  }
  // A stable sort keeps each hash's first file in front, whose size counts.
  std::stable_sort(contents.begin(), contents.end(), by_key);
  keep_distinct(facts, std::move(contents));
  return facts;
}

ReleaseFacts release_contents(const launcher_core::Release& release, const launcher_core::Parallel& parallel,
                              std::size_t chunk_files) {
  chunk_files = std::max<std::size_t>(chunk_files, 1);
  const std::size_t count = release.files.size();
  if (count <= chunk_files) return release_contents(release);
  // Each piece keys and sorts its own files; then sorted runs are merged in
  // pairs, a round at a time. Sorting stably and merging with the earlier
  // run first on ties keeps each hash's first file in front, as one stable
  // sort does.
  std::vector<ReleaseContent> contents(count);
  const std::size_t chunks = (count + chunk_files - 1) / chunk_files;
  std::vector<std::uint64_t> sizes(chunks, 0);
  parallel.for_each(chunks, [&](std::size_t chunk) {
    const std::size_t begin = chunk * chunk_files, end = std::min(count, begin + chunk_files);
    std::uint64_t size = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const launcher_core::ReleaseFile& file = release.files[i];
      size = launcher_core::saturating_add(size, file.size);
      contents[i] = ReleaseContent{content_key(file.sha256), file.size};
    }
    sizes[chunk] = size;
    std::stable_sort(contents.begin() + static_cast<std::ptrdiff_t>(begin),
                     contents.begin() + static_cast<std::ptrdiff_t>(end), by_key);
  });
  ReleaseFacts facts;
  for (const std::uint64_t size : sizes) facts.size = launcher_core::saturating_add(facts.size, size);

  std::vector<std::size_t> runs;  // where each sorted run starts, and the end
  for (std::size_t at = 0; at < count; at += chunk_files) runs.push_back(at);
  runs.push_back(count);
  std::vector<ReleaseContent> merged(count);
  while (runs.size() > 2) {
    const std::size_t pairs = runs.size() / 2;  // runs.size() - 1 runs, an odd one alone
    parallel.for_each(pairs, [&](std::size_t pair) {
      const auto at = [](std::vector<ReleaseContent>& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
      const std::size_t first = runs[2 * pair], middle = runs[std::min(2 * pair + 1, runs.size() - 1)],
                        last = runs[std::min(2 * pair + 2, runs.size() - 1)];
      std::merge(at(contents, first), at(contents, middle), at(contents, middle), at(contents, last), at(merged, first),
                 by_key);
    });
    std::vector<std::size_t> joined;
    for (std::size_t i = 0; i < runs.size() - 1; i += 2) joined.push_back(runs[i]);
    joined.push_back(count);
    runs = std::move(joined);
    contents.swap(merged);
  }
  merged = {};
  keep_distinct(facts, std::move(contents));
  return facts;
}

std::uint64_t download_size(const ReleaseFacts& next, const ReleaseFacts& installed) {
  static const std::vector<ReleaseContent> none;
  const auto& wanted = next.contents ? *next.contents : none;
  const auto& have = installed.contents ? *installed.contents : none;
  std::uint64_t total = 0;
  auto kept = have.begin();
  for (const ReleaseContent& content : wanted) {
    while (kept != have.end() && key_less(*kept, content)) ++kept;
    if (kept != have.end() && kept->sha256 == content.sha256) continue;
    total = launcher_core::saturating_add(total, content.size);
  }
  return total;
}

bool contents_in_order(const std::vector<ReleaseContent>& contents) {
  for (std::size_t i = 1; i < contents.size(); ++i)
    if (!key_less(contents[i - 1], contents[i])) return false;
  return true;
}

KeptRelease::KeptRelease(launcher_core::Release release)
    : release_(std::move(release)), facts_(release_facts(*release_)) {}

KeptRelease::KeptRelease(std::optional<launcher_core::Release> release) : release_(std::move(release)) {
  if (release_) facts_ = release_facts(*release_);
}

KeptInstall::KeptInstall(launcher_core::InstallState state)
    : state_(std::move(state)), facts_(release_facts(state_->release)) {
  drop_files();
}

KeptInstall::KeptInstall(std::optional<launcher_core::InstallState> state) : state_(std::move(state)) {
  if (state_) facts_ = release_facts(state_->release);
  drop_files();
}

KeptInstall::KeptInstall(launcher_core::InstallState state, ReleaseFacts facts)
    : state_(std::move(state)), facts_(std::move(facts)) {
  drop_files();
}

void KeptInstall::drop_files() {
  if (state_) std::vector<launcher_core::ReleaseFile>().swap(state_->release.files);
}

}  // namespace olvane_launcher
