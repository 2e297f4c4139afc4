#include "launcher/library/kept_release.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/common/saturating.h"
#include "core/hash/hash.h"

namespace olvane_launcher {

namespace {

// The value of each lowercase hex digit, -1 for every other byte: a look-up
// instead of branches that random digits mispredict half the time.
constexpr auto hex_values = [] {
  std::array<signed char, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<signed char>(c - 'a' + 10);
  return table;
}();

int hex_value(char c) { return hex_values[static_cast<unsigned char>(c)]; }

// The hash's bytes. Stored releases only hold 64 lowercase hex digits; any
// other text is keyed by the digest of its own bytes, which keeps two
// different texts apart as the text comparison would.
std::array<std::uint8_t, 32> content_key(const std::string& sha256) {
  std::array<std::uint8_t, 32> key{};
  bool valid = sha256.size() == 64;
  int bad = valid ? 0 : -1;
  for (std::size_t i = 0; valid && i < 32; ++i) {
    const int high = hex_value(sha256[2 * i]);
    const int low = hex_value(sha256[2 * i + 1]);
    bad |= high | low;  // negative once any digit is not hex
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  valid = bad >= 0;
  if (valid) return key;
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
  std::stable_sort(contents.begin(), contents.end(),
                   [](const ReleaseContent& a, const ReleaseContent& b) { return key_less(a, b); });
  auto same = [](const ReleaseContent& a, const ReleaseContent& b) { return a.sha256 == b.sha256; };
  contents.erase(std::unique(contents.begin(), contents.end(), same), contents.end());
  contents.shrink_to_fit();
  facts.contents = std::make_shared<const std::vector<ReleaseContent>>(std::move(contents));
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

KeptRelease::KeptRelease(launcher_core::Release release)
    : release_(std::move(release)), facts_(release_facts(*release_)) {}

KeptRelease::KeptRelease(std::optional<launcher_core::Release> release) : release_(std::move(release)) {
  if (release_) facts_ = release_facts(*release_);
}

KeptInstall::KeptInstall(launcher_core::InstallState state)
    : state_(std::move(state)), facts_(release_facts(state_->release)) {}

KeptInstall::KeptInstall(std::optional<launcher_core::InstallState> state) : state_(std::move(state)) {
  if (state_) facts_ = release_facts(state_->release);
}

KeptInstall::KeptInstall(launcher_core::InstallState state, ReleaseFacts facts)
    : state_(std::move(state)), facts_(std::move(facts)) {}

}  // namespace olvane_launcher
