#pragma once
// A library over real parts for the tests: a run time, a data folder with a
// space in its path, a release host folder served by nginx (started on
// demand) with signed documents, the store and the installer, the changed
// and UI request channels, and a stand-in account session whose answers the
// test sets.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/library/library.h"
#include "launcher/library/play.h"
#include "launcher/library/rows.h"
#include "tests/launcher/library/test_support.h"
#include "tests/support/nginx_host.h"
#include "tools/signer/signer.h"

namespace library_test {

launcher_core::Timestamp at(const std::string& text);

// Small catalog and release builders.
launcher_core::CatalogGame native_game(const std::string& id, const std::string& name = "");
launcher_core::CatalogGame web_game(const std::string& id, const std::string& url = "https://play.example/");
launcher_core::Catalog catalog_of(const std::string& issued_at, std::vector<launcher_core::CatalogGame> games);
launcher_core::Release release_of(const std::string& game, const std::string& version,
                                  const std::string& published_at, std::vector<launcher_core::ReleaseFile> files,
                                  launcher_core::Launch launch = {"game", {}});
launcher_core::InstallState install_state_of(const launcher_core::Release& release,
                                             const std::string& dir = "build");

// The JSON text of a catalog and of a release document (what the host
// serves inside the signed envelope).
std::string catalog_json(const launcher_core::Catalog& catalog);

// A stand-in account session: signed in or not, a verdict per game, game
// sessions handed out from a map.
struct FakeAccount {
  std::atomic<bool> signed_in{true};
  std::string subject = "subject-1";
  std::string issuer = "https://accounts.example";
  std::mutex mutex;  // the "account lock"
  std::map<std::string, olvane_launcher::AccessVerdict> verdicts;
  std::map<std::string, olvane_launcher::account::WaitlistPlace> places;
  std::map<std::string, olvane_launcher::GameSessionGrant> sessions;
  std::filesystem::path data_folder;
  std::atomic<int> sessions_asked{0};
  // When set, game_session signs the account out before it answers.
  std::atomic<bool> sign_out_during_session{false};
};

olvane_launcher::AccountServices services_of(std::shared_ptr<FakeAccount> fake);

class LibraryFixture {
 public:
  explicit LibraryFixture(launcher_core::Catalog shipped = catalog_of("2026-01-01T00:00:00.000Z", {}),
                          std::chrono::milliseconds recheck = std::chrono::milliseconds(100));
  ~LibraryFixture();

  launcher_core::Runtime runtime{4, 4};
  TempDir data;
  test_support::TempDir host_root{"olvane-library-host"};  // nginx needs a path without blanks
  olvane_signer::SigningKey key = olvane_signer::generate_signing_key();
  std::unique_ptr<test_support::NginxHost> host;  // null while "offline"
  int offline_port = 0;
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  olvane_launcher::UiChannel<olvane_launcher::Unit> changed = olvane_launcher::changed_channel();
  olvane_launcher::UiChannel<olvane_launcher::UiRequest> requests = olvane_launcher::ui_request_channel();
  std::shared_ptr<launcher_core::Store> store;
  std::shared_ptr<launcher_core::Installer> installer;
  olvane_launcher::SharedLibrary library;
  // When set, build() hands the library these in place of the stand-in.
  std::optional<olvane_launcher::AccountServices> services;

  // Starts nginx over host_root and builds the store and the library on it.
  void serve();
  // Builds the store on a port nothing listens on.
  void go_offline();
  void build(launcher_core::Catalog shipped);
  // What build() makes the library of, for a test that changes a part first.
  olvane_launcher::LibraryParts parts(launcher_core::Catalog shipped);

  // Host content: a signed document, a plain file, an object by content.
  void put_signed(const std::string& path, const std::string& payload);
  void put_catalog(const launcher_core::Catalog& catalog);
  void put_release(const launcher_core::Release& release);
  // Stores bytes as a game file object; its ReleaseFile.
  launcher_core::ReleaseFile put_object(const std::string& path, const std::string& bytes, bool executable = false);

  template <class T>
  T run(launcher_core::Task<T> task) {
    return launcher_core::block_on(runtime.executor(), std::move(task));
  }
  // How many change messages arrived since the last call.
  int drain_changes();
  // The UI requests sent so far (taken off the channel).
  std::vector<olvane_launcher::UiRequest> take_requests();

 private:
  launcher_core::Catalog shipped_;
  std::chrono::milliseconds recheck_;
};

}  // namespace library_test
