#pragma once
// The content of a test release host: objects stored by SHA-256 and release
// documents signed with a key made for the test. Serve the folder with
// NginxHost.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/release.h"
#include "core/signing/signing.h"
#include "tools/signer/signer.h"

namespace test_support {

class ReleaseFolder {
 public:
  // Uses `root` (created when missing) and a new signing key.
  explicit ReleaseFolder(std::filesystem::path root);
  // Uses `root` and that key.
  ReleaseFolder(std::filesystem::path root, olvane_signer::SigningKey key);

  const std::filesystem::path& root() const { return root_; }
  const olvane_signer::SigningKey& key() const { return key_; }
  // The key to give the store.
  launcher_core::TrustedKey trusted_key() const { return olvane_signer::trusted_key(key_); }

  // Stores the bytes at objects/{first two hex digits}/{sha256} and gives the
  // release file entry for `path`.
  launcher_core::ReleaseFile add_file(std::string path, std::string_view bytes, bool executable = false);
  // "/objects/ab/ab..." (the path nginx logs for it).
  static std::string object_uri(std::string_view sha256);

  // Signs the release and writes it at games/{game}/{channel}/{platform}.json.
  void publish(const launcher_core::Release& release);
  // Writes any text at that place (unsigned, signed by another key, ...).
  void publish_text(std::string_view game, std::string_view channel, launcher_core::Platform platform,
                    std::string_view text);
  static std::string release_uri(std::string_view game, std::string_view channel, launcher_core::Platform platform);

 private:
  std::filesystem::path root_;
  olvane_signer::SigningKey key_;
};

// A valid release of the files: schema 1, kind "release", launched by its
// first file (marked executable off win32), published at `published_at`
// ("2026-01-01T00:00:00Z" form).
launcher_core::Release make_release(std::string game, std::string version, std::string published_at,
                                    std::vector<launcher_core::ReleaseFile> files, std::string channel = "stable",
                                    launcher_core::Platform platform = launcher_core::Platform::LinuxX64);

}  // namespace test_support
