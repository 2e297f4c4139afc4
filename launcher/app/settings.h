#pragma once
// The built-in settings of this launcher: its version text, the roots of the
// release and accounts hosts and the release-signing key it trusts.
//
// The product takes them from the build settings (olvane/build_config.h and
// the compiled-in key, product_settings.cpp). The local development build
// (olvane-launcher-local, tools/local_host) links its own definition of
// launcher_settings() in place of the product's, and nothing else changes.
#include <string>

namespace olvane_launcher {

struct LauncherSettings {
  std::string version;        // "0.1.140"
  std::string release_root;   // an https root URL ending in "/"
  std::string accounts_root;  // an https origin
  std::string release_key_pem;
  std::string release_key_id;  // 16 hex digits the key must have
};

// This build's settings; the same object for the whole run.
const LauncherSettings& launcher_settings();

}  // namespace olvane_launcher
