#pragma once
// A local release host for development and whole-program tests: a key pair
// made for the run, the shipped catalog of the five games signed with it (one
// game showing a cover that only this host has), signed releases of small
// native test games (shell scripts that record how they were started and stay
// running a while), optionally a launcher release, all served by nginx on
// 127.0.0.1 at a free port.
//
// A launcher built with tools/local_host/local_settings.cpp
// (olvane-launcher-local) trusts that key and uses that host when started
// with launcher_environment().
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/schema/catalog.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"

namespace olvane_local_host {

// The game whose cover the host replaces.
inline constexpr char recovered_game[] = "quenmire";

class LocalHost {
 public:
  // Fills `root` (created when missing): root/www is served, root/release.pem
  // holds the public key, root/played/<game>.log records game starts. With
  // `game_servers` (an origin with a final "/"), the games that decide who
  // plays on their own server ask that one instead, and their waitlists are
  // at "{game_servers}api/waitlist/{game}".
  explicit LocalHost(std::filesystem::path root, const std::string& game_servers = "");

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

  // Publishes an executable as the launcher release of that version
  // ("olvane-launcher", "stable", win32-x64).
  void publish_launcher(const std::filesystem::path& executable, const std::string& version);

  // The environment that points olvane-launcher-local at this host; the
  // accounts host is `accounts_root` (when empty, a free loopback port where
  // nothing listens).
  std::map<std::string, std::string> launcher_environment(const std::string& accounts_root = "") const;

  test_support::NginxHost& nginx() { return *nginx_; }

 private:
  std::filesystem::path root_;
  test_support::ReleaseFolder releases_;
  std::filesystem::path key_pem_;
  launcher_core::Catalog catalog_;
  std::string host_only_cover_;
  std::unique_ptr<test_support::NginxHost> nginx_;
};

}  // namespace olvane_local_host
