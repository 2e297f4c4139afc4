// The settings of olvane-launcher-local, a development and test build of the
// launcher: the version comes from the build (OLVANE_LOCAL_VERSION), the
// hosts and the trusted key from the environment that olvane-local-host
// writes (launcher.env). Variables that are not set keep the product's values;
// a key file that cannot be read (or whose id differs) stops the start as a
// broken build would.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/signing/keys.h"
#include "launcher/app/settings.h"
#include "olvane/build_config.h"

#ifndef OLVANE_LOCAL_VERSION
#error "OLVANE_LOCAL_VERSION names the version text of this build"
#endif

namespace olvane_launcher {

namespace {

std::string variable(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::move(fallback);
}

}  // namespace

const LauncherSettings& launcher_settings() {
  static const LauncherSettings settings = [] {
    LauncherSettings made{OLVANE_LOCAL_VERSION,
                          variable("OLVANE_LOCAL_RELEASE_ROOT", launcher_core::build_release_root),
                          variable("OLVANE_LOCAL_ACCOUNTS_ROOT", launcher_core::build_accounts_root),
                          std::string(launcher_core::compiled_release_key_pem()), launcher_core::build_release_key_id};
    if (const char* pem_path = std::getenv("OLVANE_LOCAL_RELEASE_KEY_PEM")) {
      std::ifstream in(pem_path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      made.release_key_pem = text.str();
      made.release_key_id = variable("OLVANE_LOCAL_RELEASE_KEY_ID", "");
    }
    return made;
  }();
  return settings;
}

}  // namespace olvane_launcher
