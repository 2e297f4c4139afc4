/*
 * Builds a working library for one test from real parts and an account that answers from a
 * FakeAccount. Tests describe games with the builders, whose fixed values make catalog, release
 * and install state agree. LibraryFixture starts offline with a library already built; serve()
 * switches to a store over the nginx host, and both go through build(), which makes the installer
 * and the library again. The put_ functions write signed documents and objects under the folder
 * that host serves.
 */
#include "tests/launcher/library/library_fixture.h"

#include "core/schema/timestamp.h"
#include "tests/support/support.h"

namespace library_test {

using namespace olvane_launcher;
using launcher_core::Catalog;
using launcher_core::CatalogGame;
using launcher_core::InstallState;
using launcher_core::Release;
using launcher_core::Timestamp;


Timestamp at(const std::string& text) { return *launcher_core::parse_timestamp(text); }

// An empty name is made from the id, so "keep" becomes "Game keep". The channel and platform are
// the ones release_of uses; change them together, or a built release no longer matches its game.
CatalogGame native_game(const std::string& id, const std::string& name) {
  CatalogGame game;
  game.id = id;
  game.name = name.empty() ? "Game " + id : name;
  game.tagline = "A tagline";
  game.description = "A description";
  game.native = launcher_core::Native{"stable", {launcher_core::Platform::Win32X64}};
  return game;
}

CatalogGame web_game(const std::string& id, const std::string& url) {
  CatalogGame game;
  game.id = id;
  game.name = "Web " + id;
  game.tagline = "A tagline";
  game.description = "A description";
  game.web = launcher_core::Web{url};
  return game;
}

Catalog catalog_of(const std::string& issued_at, std::vector<CatalogGame> games) {
  Catalog catalog;
  catalog.schema = 1;
  catalog.kind = "catalog";
  catalog.issued_at = at(issued_at);
  catalog.games = std::move(games);
  return catalog;
}

Release release_of(const std::string& game, const std::string& version, const std::string& published_at,
                   std::vector<launcher_core::ReleaseFile> files, launcher_core::Launch launch) {
  Release release;
  release.schema = 1;
  release.kind = "release";
  release.game = game;
  release.channel = "stable";
  release.platform = launcher_core::Platform::Win32X64;
  release.version = version;
  release.published_at = at(published_at);
  release.launch = std::move(launch);
  release.files = std::move(files);
  return release;
}

InstallState install_state_of(const Release& release, const std::string& dir) {
  InstallState state;
  state.schema = 1;
  state.dir = dir;
  state.release = release;
  state.installed_at = at("2026-01-02T00:00:00.000Z");
  return state;
}

std::string catalog_json(const Catalog& catalog) { return launcher_core::write_catalog(catalog); }

namespace {

// The fake and the id come by value because a coroutine keeps its parameters in its frame, where a
// reference could dangle after a suspension. The sign-out does not stop the lookup: the caller
// still gets the grant, for an account that has just signed out.
launcher_core::Task<std::optional<GameSessionGrant>> fake_game_session(std::shared_ptr<FakeAccount> fake,
                                                                       std::string id) {
  ++fake->sessions_asked;
  if (fake->sign_out_during_session) fake->signed_in = false;
  std::lock_guard lock(fake->mutex);
  auto found = fake->sessions.find(id);
  if (found == fake->sessions.end()) co_return std::nullopt;
  co_return found->second;
}

}  // namespace

AccountServices services_of(std::shared_ptr<FakeAccount> fake) {
  AccountServices services;
  services.data_folder = fake->data_folder;
  services.is_signed_in = [fake] { return fake->signed_in.load(); };
  services.schedule_access_refresh = [fake](const std::string& id, const launcher_core::Access&) {
    std::lock_guard lock(fake->mutex);
    auto found = fake->verdicts.find(id);
    return found == fake->verdicts.end() ? AccessVerdict::Locked : found->second;
  };
  services.saved_waitlist_place = [fake](const std::string& id) -> std::optional<account::WaitlistPlace> {
    std::lock_guard lock(fake->mutex);
    auto found = fake->places.find(id);
    if (found == fake->places.end()) return std::nullopt;
    return found->second;
  };
  services.game_session = [fake](std::string id) { return fake_game_session(fake, std::move(id)); };
  // write runs with the mutex held, so it must not call a service that locks it too: std::mutex is
  // not recursive. When signed out, or for another subject, the answer is false and write is not
  // called.
  services.with_subject = [fake](const std::string& subject,
                                 const std::function<void(const std::string&)>& write) {
    std::lock_guard lock(fake->mutex);
    if (!fake->signed_in || fake->subject != subject) return false;
    write(fake->issuer);
    return true;
  };
  services.handoff_path = [fake](const std::string& id) -> std::optional<std::filesystem::path> {
    return fake->data_folder / "Handoff" / (id + ".json");
  };
  services.remove_handoff_file = [fake](const std::string& id) {
    std::error_code ignored;
    std::filesystem::remove(fake->data_folder / "Handoff" / (id + ".json"), ignored);
  };
  return services;
}

// The data folder is set first because services_of copies it while go_offline() builds the
// library.
LibraryFixture::LibraryFixture(Catalog shipped, std::chrono::milliseconds recheck)
    : shipped_(std::move(shipped)), recheck_(recheck) {
  account->data_folder = data.path();
  go_offline();
}

// The fixture lets go of its library before the run time shuts down, and the shutdown comes before
// the channels, store and folders are destroyed.
LibraryFixture::~LibraryFixture() {
  library.reset();
  runtime.shutdown();
}

void LibraryFixture::serve() {
  if (!host) host = std::make_unique<test_support::NginxHost>(host_root.path());
  auto made = launcher_core::Store::create(host->url(), {olvane_signer::trusted_key(key)}, "olvane-test",
                                           runtime.blocking_pool());
  if (!made) throw std::runtime_error(made.error());
  store = *made;
  build(shipped_);
}

void LibraryFixture::go_offline() {
  if (offline_port == 0) offline_port = test_support::closed_port();
  auto made = launcher_core::Store::create("http://127.0.0.1:" + std::to_string(offline_port) + "/",
                                           {olvane_signer::trusted_key(key)}, "olvane-test", runtime.blocking_pool());
  if (!made) throw std::runtime_error(made.error());
  store = *made;
  build(shipped_);
}

// The store must be set and the installer made before parts() reads them. The new library does not
// take over the old one's state in memory, such as entries a test put in installs; the Games and
// Cache folders stay the same.
void LibraryFixture::build(Catalog shipped) {
  shipped_ = shipped;
  installer = std::make_shared<launcher_core::Installer>(data.path() / "Games", store, runtime.blocking_pool());
  library = std::make_shared<Library>(parts(std::move(shipped)));
}

LibraryParts LibraryFixture::parts(Catalog shipped) {
  LibraryParts made;
  made.cache_dir = data.path() / "Cache";
  made.recheck_period = recheck_;
  made.store = store;
  made.installer = installer;
  made.changed = changed.sender;
  made.ui_requests = requests.sender;
  // Services set by a test win over the fake account. They are read here, so a test sets them
  // before it calls build().
  made.account = services ? *services : services_of(account);
  made.shipped_catalog = std::move(shipped);
  made.executor = runtime.executor();
  made.blocking_pool = &runtime.blocking_pool();
  return made;
}

void LibraryFixture::put_signed(const std::string& path, const std::string& payload) {
  write_file(host_root.path() / path, olvane_signer::sign_document(payload, key));
}

void LibraryFixture::put_catalog(const Catalog& catalog) { put_signed("catalog.json", catalog_json(catalog)); }

void LibraryFixture::put_release(const Release& release) {
  put_signed("games/" + release.game + "/" + release.channel + "/" +
                 std::string(launcher_core::platform_name(release.platform)) + ".json",
             launcher_core::write_release(release));
}

// The object is named by the hash of its bytes, in a folder named by the first two characters: a
// hash starting ab12 goes under objects/ab/. Equal bytes at two paths share one object; the path
// and the executable flag are kept just in the returned entry.
launcher_core::ReleaseFile LibraryFixture::put_object(const std::string& path, const std::string& bytes,
                                                      bool executable) {
  const std::string sha = test_support::sha256_of(bytes);
  write_file(host_root.path() / "objects" / sha.substr(0, 2) / sha, bytes);
  return launcher_core::ReleaseFile{path, sha, bytes.size(), executable};
}

int LibraryFixture::drain_changes() {
  int count = 0;
  while (changed.receiver.try_receive()) ++count;
  return count;
}

std::vector<UiRequest> LibraryFixture::take_requests() {
  std::vector<UiRequest> taken;
  while (auto request = requests.receiver.try_receive()) taken.push_back(std::move(*request));
  return taken;
}

}  // namespace library_test
