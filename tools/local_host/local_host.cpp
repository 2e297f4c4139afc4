/*
 * Builds a complete signed release folder under one root and then serves it with nginx. The
 * constructor adjusts a compiled copy of the shipped catalog game by game, adding covers and
 * test-game releases to the folder as it goes, and signs the catalog once the edits are done.
 * Releases and catalog are signed with the same key, whose public half is written to a file that
 * launcher_environment() passes on with the key id. A launcher release can be added later.
 */
#include "tools/local_host/local_host.h"

#include <cstdlib>
#include <stdexcept>

#include "core/schema/timestamp.h"
#include "launcher/shipped/shipped.h"
#include "tests/support/support.h"
#include "tools/signer/signer.h"

namespace olvane_local_host {

namespace fs = std::filesystem;
using launcher_core::Platform;

namespace {

// A test game: records its program, arguments and working folder, then stays
// up for a minute (long enough to be seen running).
std::string game_script(const fs::path& log) {
  // The log is appended to, so repeated starts add up in one file. With exec, sleep takes over the
  // shell's process, so ending the started process leaves no child behind.
  return "#!/bin/sh\n"
         "{ printf 'program=%s\\n' \"$0\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done;"
         " printf 'cwd=%s\\n' \"$(pwd)\"; } >> '" +
         log.string() +
         "'\n"
         "exec sleep 60\n";
}

}  // namespace

// The members are initialised in the order they are declared: root_ has to come first because the
// other two paths are built from it.
LocalHost::LocalHost(fs::path root, const std::string& game_servers)
    : root_(std::move(root)), releases_(root_ / "www"), key_pem_(root_ / "release.pem") {
  // The game scripts append to logs in this folder, and a shell redirection does not create a
  // missing folder.
  fs::create_directories(root_ / "played");
  test_support::write_file(key_pem_, olvane_signer::public_key_pem(releases_.key().public_key));

  // The shipped catalog, issued later, with one cover only this host has.
  auto compiled = olvane_launcher::compile_shipped_catalog(*launcher_core::parse_timestamp("2026-12-01T00:00:00Z"));
  if (!compiled) throw std::runtime_error("the shipped catalog: " + compiled.error());
  catalog_ = std::move(compiled->catalog);
  for (launcher_core::CatalogGame& game : catalog_.games) {
    // Only games whose access is decided by their own server are redirected. The final "/" of
    // game_servers matters because "api/waitlist/" is appended directly.
    if (!game_servers.empty() && game.access && game.access->who == launcher_core::Who::Game) {
      game.access->api = game_servers;
      if (game.access->waitlist) game.access->waitlist->api = game_servers + "api/waitlist/" + game.id;
    }
    if (game.cover) {
      auto bytes = olvane_launcher::shipped_cover("covers/" + game.id + ".jpg");
      std::string image(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      // The inserted segment is 14 bytes: a two-byte marker, a two-byte length and ten characters
      // of text. The length 0x000C is 12 because it counts itself and the text. The explicit 14 is
      // needed since the zero byte would otherwise end the string, and the text must not begin
      // with a hex digit, which would be read as part of the \x0C escape.
      if (game.id == recovered_game) {
        // Another image: the same picture with a comment segment after the
        // start-of-image marker.
        image.insert(2, std::string("\xFF\xFE\x00\x0Clocal host", 14));
        // Hash and size are taken after the insertion, so the catalog describes the bytes that are
        // really served.
        game.cover->sha256 = test_support::sha256_of(image);
        game.cover->size = image.size();
        host_only_cover_ = game.cover->sha256;
      }
      // Every cover is added, changed or not, so this has to follow the replacement above.
      releases_.add_file("cover", image);
    }
    if (game.native) {
      auto file = releases_.add_file("game.sh", game_script(played_log(game.id)), true);
      // The channel comes from the game's catalog entry, so release and catalog agree. The release
      // is labelled win32-x64 although its file is a shell script.
      auto release = test_support::make_release(game.id, "1.0.0", "2026-12-01T00:00:00Z", {file},
                                                game.native->channel, Platform::Win32X64);
      // Has to be set before publishing. Passed on at a start, it shows up in the played log as
      // "arg=--from-local-host".
      release.launch.args = {"--from-local-host"};
      releases_.publish(release);
    }
  }
  // Written after the loop, since the signature has to cover the changed server addresses and
  // cover hash.
  test_support::write_file(root_ / "www" / "catalog.json",
                           olvane_signer::sign_document(launcher_core::write_catalog(catalog_), releases_.key()));
  // Started last, so the catalog and the game releases are in place before the first request can
  // arrive.
  nginx_ = std::make_unique<test_support::NginxHost>(root_ / "www");
}

std::string LocalHost::key_id() const { return olvane_signer::key_id(releases_.key()); }

// Works while nginx is running, since it adds to the folder set up by the constructor. The signed
// catalog is not rewritten.
void LocalHost::publish_launcher(const fs::path& executable, const std::string& version) {
  auto file = releases_.add_file("olvane-launcher", test_support::read_file(executable), true);
  auto release = test_support::make_release("olvane-launcher", version, "2026-12-01T00:00:00Z", {file}, "stable",
                                            Platform::Win32X64);
  releases_.publish(release);
}

// Returns only the variables to set, not a whole environment. With an empty accounts_root a port
// is picked on each call, so two results can differ.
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
    // A variable that is unset here is left out of the map instead of being passed on as empty.
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  return environment;
}

}  // namespace olvane_local_host
