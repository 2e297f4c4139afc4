/*
 * Turns the installed version's record into JSON text and back, names version folders and replaces
 * the state file. A release's label comes from hashing its compact text; new_dir_name adds a
 * random suffix to it, and the result is stored as the state's dir, which is_install_dir_name can
 * check after reading.
 */
#include "core/installer/install_state.h"

#include <sodium.h>

#include <cstdint>
#include <span>
#include <vector>

#include "core/hash/hash.h"
#include "core/installer/folders.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/signing/signing.h"
#include "platform/atomic_write.h"
#include "platform/new_file.h"

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

StoreResult<std::string> random_hex(std::size_t bytes) {
  // libsodium has to be initialised before its random generator is used. Each byte becomes two
  // digits, so 3 bytes give 6 and 8 give 16.
  ensure_sodium();
  std::vector<std::uint8_t> buffer(bytes);
  randombytes_buf(buffer.data(), buffer.size());
  return hex_lower(std::span<const std::uint8_t>(buffer));
}

}  // namespace

json::ReadResult<void> read_value(json::Reader& reader, InstallState& out) {
  // These keys must match the ones install_state_text writes, or a saved state would not read
  // back.
  static constexpr json::Field<InstallState> fields[] = {
      json::field<&InstallState::schema>("schema"),
      json::field<&InstallState::dir>("dir"),
      json::field<&InstallState::release>("release"),
      json::field<&InstallState::installed_at>("installedAt"),
  };
  return json::read_record(reader, "InstallState", fields, out);
}

json::ReadResult<InstallState> parse_install_state(std::string_view text) {
  return json::read_document<InstallState>(text);
}

std::string install_state_text(const InstallState& state) {
  json::Writer writer(json::Layout::Pretty);
  writer.begin_object();
  writer.member("schema", state.schema);
  writer.member("dir", state.dir);
  writer.key("release");
  write_release(writer, state.release);
  writer.member("installedAt", state.installed_at.text);
  writer.end_object();
  return writer.take();
}

std::string release_label(const Release& release) {
  // The compact text goes to the hash in pieces as it is written: a release
  // of 100,000 files is some 10 MB of text, never needed whole.
  Sha256 hash;
  json::Writer writer(json::Layout::Compact, [&hash](std::string_view piece) { hash.update(piece); });
  write_release(writer, release);
  // Text the writer still holds has to reach the hash before the digest is taken.
  writer.flush();
  const Sha256Digest digest = hash.digest();
  return release.version + "-" + hex_lower(std::span<const std::uint8_t>(digest.data(), 5));
}

std::string release_label(const Release& release, const Parallel& parallel, std::size_t chunk_files) {
  Sha256 hash;
  // The pieces must arrive in text order: the digest has to equal the one-thread form's, since
  // labels are compared to tell whether a release is already installed.
  write_release(release, parallel, [&hash](std::string_view piece) { hash.update(piece); }, chunk_files);
  const Sha256Digest digest = hash.digest();
  return release.version + "-" + hex_lower(std::span<const std::uint8_t>(digest.data(), 5));
}

bool is_install_dir_name(std::string_view name) {
  // The name is joined into a path under versions, so it must stay one plain component. The two
  // dot names would pass the character check below and are refused here.
  if (name.empty() || name.size() > 96 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

StoreResult<std::string> new_dir_name(const std::string& label, const std::string& in_use) {
  for (;;) {
    auto suffix = random_hex(3);
    if (!suffix) return unexpected(std::move(suffix).error());
    std::string dir = label + "-" + *suffix;
    // A clash with the folder in use draws a new suffix. On a first install in_use is empty and
    // cannot match, as dir holds at least the dash.
    if (dir != in_use) return dir;
  }
}

std::error_code write_install_state_blocking(const fs::path& target, const InstallState& state) {
  auto suffix = random_hex(8);
  if (!suffix) return std::make_error_code(std::errc::io_error);
  // For state.json this gives "state.", 16 hex digits and ".tmp", the exact form the installer's
  // tidy recognises when it removes leftovers; change both together. Staying in the target's
  // folder keeps the rename within one file system.
  const fs::path temp = target.parent_path() / (target.stem().string() + "." + *suffix + ".tmp");
  return platform::write_file_atomically(target, temp, install_state_text(state), platform::NewFile::Access::Usual);
}

Task<std::error_code> write_install_state(asio::thread_pool& pool, fs::path target, InstallState state) {
  auto call = [target, state] { return write_install_state_blocking(target, state); };
  co_return co_await run_blocking_or(pool, std::move(call), blocking_call_failed());
}

}  // namespace launcher_core
