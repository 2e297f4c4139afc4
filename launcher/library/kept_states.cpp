/*
 * Turns a kept install state into one flat byte string and back, and stores that string in a file
 * named by the game's id. kept_state_bytes and read_kept_state mirror each other field by field,
 * so a change to the order or width of a field in one must be made in the other. Reading allows
 * for stale or cut-short bytes: Cursor remembers a failure, and a mismatch gives no value instead
 * of an error.
 */
#include "launcher/library/kept_states.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/installer/install_state.h"
#include "platform/file_ops.h"
#include "platform/whole_file.h"

namespace olvane_launcher {

namespace {

// Eight characters with no terminating null, so its uses pass the size. A changed layout needs
// different bytes here, or old forms would be read by the new rules.
constexpr char magic[8] = {'O', 'L', 'V', 'K', 'E', 'P', 'T', '1'};

// 32 hash bytes and an 8-byte size make 40, so there is no padding whose contents could reach the
// file.
static_assert(std::is_trivially_copyable_v<ReleaseContent> && sizeof(ReleaseContent) == 40,
              "contents are kept as their bytes");

void put(std::string& out, std::uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

void put_text(std::string& out, std::string_view text) {
  put(out, text.size());
  out.append(text);
}

// Reads the form front to back; any short or odd field fails the whole read.
struct Cursor {
  std::string_view rest;
  // Once false it stays false, so a caller can take several fields in a row and check once before
  // using them.
  bool ok = true;

  std::uint64_t number() {
    std::uint64_t value = 0;
    if (rest.size() < sizeof value) return ok = false, 0;
    std::memcpy(&value, rest.data(), sizeof value);
    rest.remove_prefix(sizeof value);
    return value;
  }
  std::string_view bytes(std::uint64_t count) {
    // The length is compared before the view is cut, so a damaged, huge length fails here;
    // removing more than is left would be undefined.
    if (!ok || rest.size() < count) return ok = false, std::string_view();
    std::string_view taken = rest.substr(0, count);
    rest.remove_prefix(count);
    return taken;
  }
};

void put_identity(std::string& out, const platform::FileIdentity& identity) {
  put(out, identity.volume);
  put(out, identity.file);
  put(out, identity.size);
  put(out, static_cast<std::uint64_t>(identity.modified_seconds));
  put(out, identity.modified_nanoseconds);
  put(out, static_cast<std::uint64_t>(identity.changed_seconds));
  put(out, identity.changed_nanoseconds);
}

platform::FileIdentity take_identity(Cursor& in) {
  platform::FileIdentity identity;
  identity.volume = in.number();
  identity.file = in.number();
  identity.size = in.number();
  identity.modified_seconds = static_cast<std::int64_t>(in.number());
  identity.modified_nanoseconds = static_cast<std::uint32_t>(in.number());
  identity.changed_seconds = static_cast<std::int64_t>(in.number());
  identity.changed_nanoseconds = static_cast<std::uint32_t>(in.number());
  return identity;
}

}  // namespace

bool settled(const platform::FileIdentity& identity, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto changed = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(identity.changed_seconds) + nanoseconds(identity.changed_nanoseconds)));
  // A file changed at 10.0 s is unsettled at 11.9 s and settled at 12.0 s; a change time in the
  // future is unsettled too.
  return changed + state_settle_time <= now;
}

std::filesystem::path kept_state_path(const std::filesystem::path& cache_dir, const std::string& id) {
  return cache_dir / "states" / id;
}

// `kept` must hold a state, as it is dereferenced below; absent contents are written as a count of
// zero.
std::string kept_state_bytes(const KeptInstall& kept, const platform::FileIdentity& identity) {
  const ReleaseFacts& facts = kept.facts();
  const std::size_t count = facts.contents ? facts.contents->size() : 0;
  std::string out;
  out.reserve(1024 + count * sizeof(ReleaseContent));
  out.append(magic, sizeof magic);
  put_identity(out, identity);
  put_text(out, launcher_core::install_state_text(*kept));  // the kept state has no file list
  put_text(out, facts.label);
  put(out, facts.size);
  put(out, count);
  if (count != 0) out.append(reinterpret_cast<const char*>(facts.contents->data()), count * sizeof(ReleaseContent));
  return out;
}

std::optional<KeptInstall> read_kept_state(std::string_view bytes, const platform::FileIdentity& identity,
                                           std::string_view id) {
  Cursor in{bytes};
  if (in.bytes(sizeof magic) != std::string_view(magic, sizeof magic)) return std::nullopt;
  if (!(take_identity(in) == identity) || !in.ok) return std::nullopt;
  const std::string_view text = in.bytes(in.number());
  ReleaseFacts facts;
  facts.label = std::string(in.bytes(in.number()));
  facts.size = in.number();
  const std::uint64_t count = in.number();
  // Dividing avoids overflow: a count of 2^61 times 40 wraps to 0 and would match an empty rest.
  // The second test refuses leftovers: with 100 bytes left and a count of 2, 100 is not 80.
  if (!in.ok || count > in.rest.size() / sizeof(ReleaseContent) || in.rest.size() != count * sizeof(ReleaseContent))
    return std::nullopt;
  std::vector<ReleaseContent> contents(static_cast<std::size_t>(count));
  if (count != 0) std::memcpy(contents.data(), in.rest.data(), in.rest.size());
  // download_size walks two indexes in a single pass and would miscount if the hashes were out of
  // order or repeated.
  if (!contents_in_order(contents) || facts.label.empty()) return std::nullopt;
  auto state = launcher_core::parse_install_state(text);
  if (!state || state->schema != 1 || state->release.game != id || !state->release.files.empty() ||
      !launcher_core::is_install_dir_name(state->dir))
    return std::nullopt;
  facts.contents = std::make_shared<const std::vector<ReleaseContent>>(std::move(contents));
  // The facts must be passed in: worked out from this state, whose file list is empty, they would
  // show no size and no contents.
  return KeptInstall(std::move(*state), std::move(facts));
}

std::error_code write_kept_state(const std::filesystem::path& cache_dir, const std::string& id,
                                 const KeptInstall& kept, const platform::FileIdentity& identity) {
  const std::filesystem::path target = kept_state_path(cache_dir, id);
  if (std::error_code error = platform::create_folders(target.parent_path())) return error;
  // The temporary sits in the target's own folder, so the rename stays within one file system; if
  // the write fails, the previous form is left as it was.
  const std::filesystem::path temporary = target.parent_path() / ("." + id + ".tmp");
  if (std::error_code error = platform::write_whole_file(temporary, kept_state_bytes(kept, identity))) return error;
  return platform::rename_path(temporary, target);
}

}  // namespace olvane_launcher
