/*
 * Builds a host folder on disk and serves its www part through nginx. The constructor loads or
 * makes the signing key, writes the public half to release.pem, publishes covers, game releases
 * and the signed catalog, and starts nginx last, because the list of paced paths is filled while
 * the games are published. Big data files are generated once under made/ and linked into the
 * release objects by hash, so later runs on the same folder reuse them. preinstall() and
 * launcher_environment() then prepare a launcher's side from what the constructor left behind.
 */
#include "tools/local_host/local_host.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/hash/hash.h"
#include "core/installer/install_state.h"
#include "core/schema/timestamp.h"
#include "launcher/shipped/shipped.h"
#include "tests/support/support.h"
#include "tools/signer/signer.h"

namespace olvane_local_host {

namespace fs = std::filesystem;
using launcher_core::Platform;
using launcher_core::Release;
using launcher_core::ReleaseFile;

namespace {

constexpr std::uint64_t pack_limit = 40ull << 20;
// Shared by the catalog, the releases and the preinstalled state. The parse results are
// dereferenced unchecked, so this text must stay a valid timestamp.
constexpr char published_at[] = "2026-12-01T00:00:00Z";

// A test game: records its program, arguments and working folder, then stays
// up for a minute (long enough to be seen running).
std::string game_script(const fs::path& log) {
  // The log path is part of the script text, so the script's bytes, and with them its hash, differ
  // between games and between host folders. The final exec replaces the shell, so the recorded
  // game and the sleeping process are one and the same.
  return "#!/bin/sh\n"
         "{ printf 'program=%s\\n' \"$0\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done;"
         " printf 'cwd=%s\\n' \"$(pwd)\"; } >> '" +
         log.string() +
         "'\n"
         "exec sleep 60\n";
}

// The host folder's signing key: the one kept in release.key, or a new one
// written there, so that what a launcher cached from an earlier run of the
// same folder still verifies.
olvane_signer::SigningKey folder_key(const fs::path& root) {
  const fs::path file = root / "release.key";
  if (fs::exists(file)) {
    auto key = olvane_signer::parse_private_key_pem(test_support::read_file(file));
    // An unreadable key stops the start instead of being replaced, since a new key would not match
    // what launchers cached from this folder.
    if (!key) throw std::runtime_error(file.string() + " does not hold a signing key: " + key.error());
    return *key;
  }
  olvane_signer::SigningKey key = olvane_signer::generate_signing_key();
  fs::create_directories(root);
  // Written under a temporary name and then renamed, so that an interrupted run leaves no
  // half-written release.key for the next one to reject.
  const fs::path partial = root / "release.key.tmp";
  test_support::write_file(partial, olvane_signer::private_key_pem(key));
  fs::rename(partial, file);
  return key;
}

// Writes `size` bytes of a pattern that only `name` decides (xorshift64*
// seeded by the name's FNV-1a hash) and gives their SHA-256.
std::string write_pattern(const fs::path& file, const std::string& name, std::uint64_t size) {
  std::uint64_t state = 0xCBF29CE484222325ull;
  for (char c : name) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  // Xorshift never leaves zero: with a zero state every word of the pattern would be zero.
  if (state == 0) state = 1;
  std::vector<std::uint64_t> buffer(1 << 17);  // 1 MiB
  launcher_core::Sha256 hash;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (std::uint64_t left = size; left > 0;) {
    for (std::uint64_t& word : buffer) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      word = state * 0x2545F4914F6CDD1Dull;
    }
    // The last block may be shorter than the buffer: for 2.5 MiB the takes are 1 MiB, 1 MiB and
    // 0.5 MiB. A size of 0 skips the loop and gives an empty file with the hash of no bytes.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size() * 8));
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(take));
    hash.update(buffer.data(), take);
    left -= take;
  }
  // Closing flushes what is still buffered, so the check after it also sees a write that fails
  // only then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return hash.hex();
}

}  // namespace

// The members are initialised in the order the header declares them: root_ comes first, so the
// others build on it and not on the moved-from parameter. folder_key() also creates the root
// folder when it makes a key.
LocalHost::LocalHost(fs::path root, const std::string& game_servers, DemoContent demo)
    : root_(std::move(root)), releases_(root_ / "www", folder_key(root_)), key_pem_(root_ / "release.pem") {
  fs::create_directories(root_ / "played");
  test_support::write_file(key_pem_, olvane_signer::public_key_pem(releases_.key().public_key));
  publish_games(game_servers, demo);
  test_support::NginxOptions options;
  options.paced_paths = paced_paths_;
  options.paced_bytes_per_second = demo.bytes_per_second;
  options.own_process_group = demo.own_process_group;
  nginx_ = std::make_unique<test_support::NginxHost>(root_ / "www", nullptr, options);
}

ReleaseFile LocalHost::add_made_file(const std::string& path, const std::string& name, std::uint64_t size) {
  // Made once per host folder: the bytes and, written after them, their hash.
  const fs::path made = root_ / "made" / name;
  const fs::path stamp = root_ / "made" / (name + ".sha256");
  std::string sha256 = test_support::file_or_empty(stamp);
  std::error_code unknown;
  // A missing stamp fails the length check (a SHA-256 is 64 hex digits), and a missing file makes
  // file_size return its error value, which differs from the size. The bytes are not hashed again
  // here.
  if (sha256.size() != 64 || fs::file_size(made, unknown) != size) {
    fs::create_directories(made.parent_path());
    // The old stamp goes before the bytes are rewritten; otherwise an interrupted rewrite could
    // leave it vouching for a partial file.
    fs::remove(stamp);
    sha256 = write_pattern(made, name, size);
    test_support::write_file(stamp, sha256);
  }
  const std::string uri = test_support::ReleaseFolder::object_uri(sha256);
  paced_paths_.push_back(uri);
  // The leading slash is dropped because joining an absolute path would discard the releases root.
  const fs::path object = releases_.root() / uri.substr(1);
  if (!fs::exists(object)) {
    fs::create_directories(object.parent_path());
    std::error_code not_linked;
    // A link avoids storing large files twice. Where linking fails, for example across file
    // systems, the bytes are copied.
    fs::create_hard_link(made, object, not_linked);
    if (not_linked) fs::copy_file(made, object, fs::copy_options::overwrite_existing);
  }
  return ReleaseFile{path, sha256, size, false};
}

void LocalHost::publish_games(const std::string& game_servers, const DemoContent& demo) {
  // The shipped catalog, issued later, with one cover only this host has.
  auto compiled = olvane_launcher::compile_shipped_catalog(*launcher_core::parse_timestamp(published_at));
  if (!compiled) throw std::runtime_error("the shipped catalog: " + compiled.error());
  catalog_ = std::move(compiled->catalog);
  for (launcher_core::CatalogGame& game : catalog_.games) {
    if (!game_servers.empty() && game.access && game.access->who == launcher_core::Who::Game) {
      game.access->api = game_servers;
      if (game.access->waitlist) game.access->waitlist->api = game_servers + "api/waitlist/" + game.id;
    }
    if (game.cover) {
      auto bytes = olvane_launcher::shipped_cover("covers/" + game.id + ".jpg");
      std::string image(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (game.id == recovered_game) {
        // Another image: the same picture with a comment segment after the
        // start-of-image marker.
        image.insert(2, std::string("\xFF\xFE\x00\x0Clocal host", 14));
        // The inserted segment is 14 bytes: a two-byte marker, then a length of 12 that counts its
        // own two bytes and the ten of the text. The changed image needs its new hash and size in
        // the catalog, which is signed only after this loop.
        game.cover->sha256 = test_support::sha256_of(image);
        game.cover->size = image.size();
        host_only_cover_ = game.cover->sha256;
      }
      releases_.add_file("cover", image);
    }
    if (!game.native) continue;
    const ReleaseFile script = releases_.add_file("game.sh", game_script(played_log(game.id)), true);
    // Only assembles a Release; the call to releases_.publish at the end of the loop is what puts
    // one on the host.
    auto publish = [&](const std::string& version, std::vector<ReleaseFile> files) {
      Release release = test_support::make_release(game.id, version, published_at, std::move(files),
                                                   game.native->channel, Platform::Win32X64);
      release.launch.args = {"--from-local-host"};
      return release;
    };
    std::vector<ReleaseFile> files{script};
    if (demo.large_game_bytes > 0 && game.id == large_game) {
      // Rounds up: 100 MiB gives 3 packs. Each gets 34952533 bytes and the last one also the
      // remainder of 1, so the sizes add up exactly.
      const std::uint64_t packs = (demo.large_game_bytes + pack_limit - 1) / pack_limit;
      for (std::uint64_t i = 0; i < packs; ++i) {
        const std::uint64_t size = demo.large_game_bytes / packs + (i + 1 == packs ? demo.large_game_bytes % packs : 0);
        const std::string pack = "pack-" + std::to_string(i + 1) + ".bin";
        files.push_back(add_made_file("data/" + pack, game.id + "-" + pack + "-" + std::to_string(size), size));
      }
    }
    if (demo.large_game_bytes > 0 && game.id == update_game) {
      // Four packs of a tenth of the large game each; the update brings
      // new third and fourth packs.
      const std::uint64_t size = std::max<std::uint64_t>(demo.large_game_bytes / 10, 1);
      std::vector<ReleaseFile> older = files;
      for (int i = 1; i <= 4; ++i) {
        const std::string pack = "pack-" + std::to_string(i) + ".bin";
        // The size is part of the name, so another demo size makes new files. Packs 1 and 2 use
        // the same name in both releases, hence the same bytes and hash, and stay unchanged by the
        // update.
        const std::string name = game.id + "-" + pack + "-" + std::to_string(size);
        older.push_back(add_made_file("data/" + pack, name + "-1.0.0", size));
        files.push_back(add_made_file("data/" + pack, i <= 2 ? name + "-1.0.0" : name + "-1.1.0", size));
      }
      older_update_release_ = publish("1.0.0", older);
      releases_served_.emplace(game.id, publish("1.1.0", files));
    } else {
      releases_served_.emplace(game.id, publish("1.0.0", files));
    }
    // For the update game this is 1.1.0 only. The objects of 1.0.0 are in the folder too, where
    // preinstall() finds them by hash.
    releases_.publish(releases_served_.at(game.id));
  }
  test_support::write_file(root_ / "www" / "catalog.json",
                           olvane_signer::sign_document(launcher_core::write_catalog(catalog_), releases_.key()));
}

void LocalHost::preinstall(const fs::path& games_folder) const {
  // Set only when demo content was published, so without it there is nothing to install.
  if (!older_update_release_) return;
  const Release& release = *older_update_release_;
  const fs::path game = games_folder / release.game;
  if (fs::exists(game / "state.json")) return;
  auto dir = launcher_core::new_dir_name(launcher_core::release_label(release), "");
  if (!dir) throw std::runtime_error(dir.error().message);
  // Built beside its place and moved in, as the installer does.
  const fs::path staging = game / ("staging-" + *dir);
  fs::remove_all(staging);
  for (const ReleaseFile& file : release.files) {
    const fs::path object = releases_.root() / test_support::ReleaseFolder::object_uri(file.sha256).substr(1);
    const fs::path target = staging / file.path;
    fs::create_directories(target.parent_path());
    fs::copy_file(object, target, fs::copy_options::overwrite_existing);
    if (file.executable)
      fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add);
  }
  fs::create_directories(game / "versions");
  // Staging lies in the same game folder, so this is a plain rename and versions/ never shows a
  // partly copied release.
  fs::rename(staging, game / "versions" / *dir);
  launcher_core::InstallState state{1, *dir, release, *launcher_core::parse_timestamp(published_at)};
  // Written last, because it names the folder that the rename has just put in place and its
  // presence marks the game as installed.
  if (std::error_code failed = launcher_core::write_install_state_blocking(game / "state.json", state))
    throw std::runtime_error("writing " + (game / "state.json").string() + ": " + failed.message());
}

std::string LocalHost::key_id() const { return olvane_signer::key_id(releases_.key()); }

void LocalHost::publish_launcher(const fs::path& executable, const std::string& version) {
  // Goes into the www folder that nginx is already serving, so no restart is involved.
  auto file = releases_.add_file("olvane-launcher", test_support::read_file(executable), true);
  auto release = test_support::make_release("olvane-launcher", version, published_at, {file}, "stable",
                                            Platform::Win32X64);
  releases_.publish(release);
}

std::map<std::string, std::string> LocalHost::launcher_environment(const std::string& accounts_root) const {
  std::map<std::string, std::string> environment{
      {"OLVANE_LOCAL_RELEASE_ROOT", release_root()},
      {"OLVANE_LOCAL_ACCOUNTS_ROOT", accounts_root.empty() ? "http://127.0.0.1:" + std::to_string(test_support::free_port())
                                                             : accounts_root},
      {"OLVANE_LOCAL_RELEASE_KEY_PEM", key_pem_.string()},
      {"OLVANE_LOCAL_RELEASE_KEY_ID", key_id()},
  };
  // Under the sanitizer run the launcher reports with the same options and
  // suppressions as the test that starts it.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  return environment;
}

}  // namespace olvane_local_host
