#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "launcher/library/kept_states.h"
#include "tests/launcher/library/library_fixture.h"

namespace library_test {
namespace {

using namespace olvane_launcher;
using launcher_core::ReleaseFile;
namespace fs = std::filesystem;

launcher_core::Catalog one_game() { return catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep")}); }

launcher_core::InstallState state_of_version(const std::string& version) {
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 300; ++i)
    files.push_back(ReleaseFile{"data/" + std::to_string(i) + ".pak", test_support::sha256_of(std::to_string(i)),
                                static_cast<std::uint64_t>(i + 1), false});
  files.push_back(ReleaseFile{"game", test_support::sha256_of("game"), 5, true});
  return install_state_of(release_of("keep", version, "2026-02-01T00:00:00.000Z", files));
}

// A library over the fixture's folders whose clock runs a minute ahead, so
// that files written just now count as settled.
SharedLibrary library_ahead(LibraryFixture& f) {
  LibraryParts parts = f.parts(one_game());
  parts.wall_clock = [] { return std::chrono::system_clock::now() + std::chrono::minutes(1); };
  return std::make_shared<Library>(std::move(parts));
}

KeptInstall installed(LibraryFixture& f, const SharedLibrary& library) {
  f.run(load_install_states(library));
  auto state = library->lock_state();
  auto found = state->installs.find("keep");
  return found == state->installs.end() ? KeptInstall() : found->second;
}

fs::path state_file(LibraryFixture& f) { return f.data.path() / "Games" / "keep" / "state.json"; }

platform::FileIdentity identity_of(const fs::path& path) {
  std::error_code error;
  platform::FileIdentity identity = platform::file_identity(path, error);
  EXPECT_FALSE(error) << error.message();
  return identity;
}

// A state.json that stays as it was is neither read nor checked again: in
// the same run the state in memory stays, and a later run takes the
// compact form kept beside the cache.
TEST(KeptStates, AnUnchangedStateJsonIsNotReadAgain) {
  LibraryFixture f(one_game());
  test_support::write_file(state_file(f), launcher_core::install_state_text(state_of_version("1.0")));
  SharedLibrary library = library_ahead(f);
  const KeptInstall first = installed(f, library);
  ASSERT_TRUE(first);
  const fs::path kept_file = kept_state_path(f.data.path() / "Cache", "keep");
  ASSERT_TRUE(fs::exists(kept_file));
  EXPECT_EQ(installed(f, library).facts().contents.get(), first.facts().contents.get()) << "read again in memory";

  // The compact form is marked, so that a state taken from it shows.
  std::string bytes = test_support::read_file(kept_file);
  std::optional<KeptInstall> kept = read_kept_state(bytes, identity_of(state_file(f)), "keep");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->facts().label, first.facts().label);
  EXPECT_EQ(kept->facts().size, first.facts().size);
  EXPECT_EQ(*kept->facts().contents, *first.facts().contents) << "the contents index does not survive";
  EXPECT_EQ(**kept, *first);
  ReleaseFacts marked = kept->facts();
  marked.label = "from-the-compact-form";
  ASSERT_FALSE(write_kept_state(f.data.path() / "Cache", "keep", KeptInstall(**kept, marked),
                                identity_of(state_file(f))));

  const KeptInstall later = installed(f, library_ahead(f));
  ASSERT_TRUE(later);
  EXPECT_EQ(later.facts().label, "from-the-compact-form");
  EXPECT_EQ(later->release.version, "1.0");

  // Uninstalled: not installed, and its compact form goes.
  fs::remove(state_file(f));
  EXPECT_FALSE(installed(f, library));
  EXPECT_FALSE(fs::exists(kept_file)) << "an uninstalled game's compact form stayed";
}

// Rewritten in place with the same length and its modification time put
// back, the file is still another one: both the state in memory and the
// compact form give way to a full reading.
TEST(KeptStates, AStateJsonChangedInPlaceWithItsTimeRestoredIsReadInFull) {
  LibraryFixture f(one_game());
  const std::string before = launcher_core::install_state_text(state_of_version("1.0"));
  const std::string after = launcher_core::install_state_text(state_of_version("1.1"));
  ASSERT_EQ(before.size(), after.size());
  test_support::write_file(state_file(f), before);
  SharedLibrary running = library_ahead(f);
  ASSERT_TRUE(installed(f, running));
  ASSERT_EQ(installed(f, running)->release.version, "1.0");
  ASSERT_TRUE(fs::exists(kept_state_path(f.data.path() / "Cache", "keep")));

  const platform::FileIdentity old_identity = identity_of(state_file(f));
  const fs::file_time_type old_time = fs::last_write_time(state_file(f));
  // Past the file system's clock granularity.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::fstream out(state_file(f), std::ios::in | std::ios::out | std::ios::binary);  // same file, no truncation
    out.write(after.data(), static_cast<std::streamsize>(after.size()));
  }
  fs::last_write_time(state_file(f), old_time);
  const platform::FileIdentity new_identity = identity_of(state_file(f));
  ASSERT_EQ(new_identity.file, old_identity.file);
  ASSERT_EQ(new_identity.size, old_identity.size);
  ASSERT_EQ(new_identity.modified_seconds, old_identity.modified_seconds);
  ASSERT_EQ(new_identity.modified_nanoseconds, old_identity.modified_nanoseconds);

  EXPECT_EQ(installed(f, library_ahead(f))->release.version, "1.1") << "a later run trusted the compact form";
  EXPECT_EQ(installed(f, running)->release.version, "1.1") << "the running library kept its state";
}

// A compact form that does not read is made again from the file; a file
// changed moments ago is read in full and not recorded until it settles.
TEST(KeptStates, ABrokenCompactFormIsMadeAgainAndAFreshFileIsNotRecorded) {
  LibraryFixture f(one_game());
  test_support::write_file(state_file(f), launcher_core::install_state_text(state_of_version("1.0")));
  const fs::path kept_file = kept_state_path(f.data.path() / "Cache", "keep");

  // The real clock: the file was written just now.
  f.build(one_game());
  ASSERT_EQ(installed(f, f.library)->release.version, "1.0");
  EXPECT_FALSE(installed(f, f.library).source());
  EXPECT_FALSE(fs::exists(kept_file));

  const KeptInstall whole = installed(f, library_ahead(f));
  ASSERT_TRUE(fs::exists(kept_file));
  const std::string good = test_support::read_file(kept_file);
  for (const std::string& broken : {good.substr(0, good.size() / 2), good + "x", std::string(good.size(), '\0')}) {
    test_support::write_file(kept_file, broken);
    const KeptInstall read = installed(f, library_ahead(f));
    ASSERT_TRUE(read);
    EXPECT_EQ(read.facts().label, whole.facts().label);
    EXPECT_EQ(*read.facts().contents, *whole.facts().contents);
    EXPECT_EQ(test_support::read_file(kept_file), good) << "the compact form was not made again";
  }
}

}  // namespace
}  // namespace library_test
