#pragma once
// The release key compiled into this launcher: the public half of the key the
// release host signs with, set by the build (OLVANE_RELEASE_KEY_PEM, with its
// id in OLVANE_RELEASE_KEY_ID).
#include <string>
#include <string_view>
#include <vector>

#include "core/common/expected.h"
#include "core/signing/signing.h"

namespace launcher_core {

// The compiled-in PEM text, exactly as the build read it.
std::string_view compiled_release_key_pem();

// The one trusted key made from `pem_text`, which must have `expected_id`;
// else the fault as a sentence.
Expected<std::vector<TrustedKey>, std::string> trusted_keys_from(std::string_view pem_text,
                                                                 std::string_view expected_id);

}  // namespace launcher_core
