#pragma once
// A local release host for development and whole-program tests: a key pair
// for the host folder (made at its first use and kept there), the shipped
// catalog of the five games signed with it (one game showing a cover that
// only this host has), signed releases of native test games (shell scripts
// that record how they were started and stay running a while), optionally a
// launcher release, all served by nginx on 127.0.0.1 at a free port.
//
// With demo content, Tallowreach is a large game (data files made
// deterministically at the folder's first use and kept there), Glimmer Keep
// is published at 1.1.0 beside an older 1.0.0 that preinstall() puts into a
// launcher's games folder, so that an update is ready, and game files are
// served at a set pace, so that a download lasts long enough to be watched.
//
// A launcher built with tools/local_host/local_settings.cpp
// (olvane-launcher-local) trusts that key and uses that host when started
// with launcher_environment().
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/schema/catalog.h"
#include "core/schema/release.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"

namespace olvane_local_host {

// The game whose cover the host replaces.
inline constexpr char recovered_game[] = "quenmire";
// The large game of the demo content, and the game with an update ready.
inline constexpr char large_game[] = "tallowreach";
inline constexpr char update_game[] = "glimmer-keep";

struct DemoContent {
  // The large game's size in bytes, spread over data files of at most
  // 40 MiB; 0 publishes the small test games only (no large game, no
  // update).
  std::uint64_t large_game_bytes = 0;
  // The pace of each download of a game's data file in bytes per second per
  // connection; 0 serves as fast as nginx can.
  std::uint64_t bytes_per_second = 0;
  // nginx in a process group of its own, so that Ctrl-C in a terminal
  // ends the launchers first and nginx after them.
  bool own_process_group = false;
};

class LocalHost {
 public:
  // Fills `root` (created when missing): root/www is served, root/release.pem
  // holds the public key (root/release.key the private one), root/played/<game>.log
  // records game starts. With `game_servers` (an origin with a final "/"),
  // the games that decide who plays on their own server ask that one instead,
  // and their waitlists are at "{game_servers}api/waitlist/{game}".
  explicit LocalHost(std::filesystem::path root, const std::string& game_servers = "", DemoContent demo = {});

  const std::filesystem::path& root() const { return root_; }
  // "http://127.0.0.1:{port}/".
  std::string release_root() const { return nginx_->url(); }
  const std::filesystem::path& key_pem() const { return key_pem_; }
  std::string key_id() const;
  // The catalog served at catalog.json.
  const launcher_core::Catalog& catalog() const { return catalog_; }
  // The SHA-256 of the cover that only the served catalog names.
  const std::string& host_only_cover() const { return host_only_cover_; }
  std::filesystem::path played_log(const std::string& game) const { return root_ / "played" / (game + ".log"); }
  // The release served for a native game.
  const launcher_core::Release& release(const std::string& game) const { return releases_served_.at(game); }

  // With demo content: installs the older release of the update game into
  // a launcher's games folder ("<data folder>/Games") as the launcher's
  // installer leaves it, unless that game is installed there already.
  void preinstall(const std::filesystem::path& games_folder) const;

  // Publishes an executable as the launcher release of that version
  // ("olvane-launcher", "stable", win32-x64).
  void publish_launcher(const std::filesystem::path& executable, const std::string& version);

  // The environment that points olvane-launcher-local at this host; the
  // accounts host is `accounts_root` (when empty, a free loopback port where
  // nothing listens).
  std::map<std::string, std::string> launcher_environment(const std::string& accounts_root = "") const;

  test_support::NginxHost& nginx() { return *nginx_; }

 private:
  // A release file whose bytes are a file of the host folder, linked into
  // the objects.
  launcher_core::ReleaseFile add_made_file(const std::string& path, const std::string& name, std::uint64_t size);
  void publish_games(const std::string& game_servers, const DemoContent& demo);

  std::filesystem::path root_;
  test_support::ReleaseFolder releases_;
  std::filesystem::path key_pem_;
  launcher_core::Catalog catalog_;
  std::string host_only_cover_;
  std::map<std::string, launcher_core::Release> releases_served_;
  std::vector<std::string> paced_paths_;
  std::optional<launcher_core::Release> older_update_release_;
  std::unique_ptr<test_support::NginxHost> nginx_;
};

}  // namespace olvane_local_host
