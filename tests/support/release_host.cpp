/*
 * Builds the folder a test release host serves: file contents stored under their SHA-256, and
 * signed release documents beside them. A test passes the entries from add_file to make_release,
 * then the result to publish, which signs it with the folder's key. The URI helpers are shared by
 * writing and lookup, so the path on disk matches the path requested.
 */
#include "tests/support/release_host.h"

#include <stdexcept>

#include "core/schema/timestamp.h"
#include "tests/support/support.h"

namespace test_support {

using launcher_core::Platform;
using launcher_core::Release;
using launcher_core::ReleaseFile;

ReleaseFolder::ReleaseFolder(std::filesystem::path root)
    : root_(std::move(root)), key_(olvane_signer::generate_signing_key()) {
  std::filesystem::create_directories(root_);
}

ReleaseFolder::ReleaseFolder(std::filesystem::path root, olvane_signer::SigningKey key)
    : root_(std::move(root)), key_(key) {
  std::filesystem::create_directories(root_);
}

std::string ReleaseFolder::object_uri(std::string_view sha256) {
  // A hash starting "ab12" gives "/objects/ab/ab12...": the two-digit folder repeats the start of
  // the name. Equal contents share one object, whatever their release paths.
  return "/objects/" + std::string(sha256.substr(0, 2)) + "/" + std::string(sha256);
}

ReleaseFile ReleaseFolder::add_file(std::string path, std::string_view bytes, bool executable) {
  ReleaseFile file;
  file.path = std::move(path);
  file.sha256 = sha256_of(bytes);
  file.size = bytes.size();
  file.executable = executable;
  // substr(1) drops the leading slash; joined as an absolute path, the URI would replace root_
  // instead of extending it.
  write_file(root_ / object_uri(file.sha256).substr(1), bytes);
  return file;
}

std::string ReleaseFolder::release_uri(std::string_view game, std::string_view channel, Platform platform) {
  return "/games/" + std::string(game) + "/" + std::string(channel) + "/" +
         std::string(launcher_core::platform_name(platform)) + ".json";
}

void ReleaseFolder::publish(const Release& release) {
  publish_text(release.game, release.channel, release.platform,
               olvane_signer::sign_document(launcher_core::write_release(release), key_));
}

void ReleaseFolder::publish_text(std::string_view game, std::string_view channel, Platform platform,
                                 std::string_view text) {
  write_file(root_ / release_uri(game, channel, platform).substr(1), text);
}

Release make_release(std::string game, std::string version, std::string published_at, std::vector<ReleaseFile> files,
                     std::string channel, Platform platform) {
  Release release;
  release.schema = 1;
  release.kind = "release";
  release.game = std::move(game);
  release.channel = std::move(channel);
  release.platform = platform;
  release.version = std::move(version);
  auto time = launcher_core::parse_timestamp(published_at);
  if (!time) throw std::invalid_argument("not a timestamp: " + published_at);
  release.published_at = *time;
  // Must come before front(), which is undefined on an empty vector.
  if (files.empty()) throw std::invalid_argument("a release needs files");
  release.launch.path = files.front().path;
  // Changes the entry itself, so the launched file is executable here even if add_file was told
  // otherwise.
  if (launcher_core::platform_family(platform) != launcher_core::PlatformFamily::Win32) files.front().executable = true;
  release.files = std::move(files);
  // Validation runs last, on the completed release, so a bad argument throws here with the
  // validator's message rather than reaching publish.
  if (auto broken = launcher_core::validate_release(release); !broken) throw std::invalid_argument(broken.error());
  return release;
}

}  // namespace test_support
