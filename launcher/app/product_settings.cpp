// The product's settings: the build constants. This file defines nothing but
// launcher_settings(), so that the local development build can link its own
// definition instead (the linker then never takes this one from the archive).
#include <string>

#include "core/signing/keys.h"
#include "launcher/app/settings.h"
#include "olvane/build_config.h"

namespace olvane_launcher {

const LauncherSettings& launcher_settings() {
  static const LauncherSettings settings{launcher_core::build_version, launcher_core::build_release_root,
                                         launcher_core::build_accounts_root,
                                         std::string(launcher_core::compiled_release_key_pem()),
                                         launcher_core::build_release_key_id};
  return settings;
}

}  // namespace olvane_launcher
