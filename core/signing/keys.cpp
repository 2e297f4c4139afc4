/*
 * Gives access to the PEM text built into the program and turns PEM text into a list of one
 * trusted key.
 */
#include "core/signing/keys.h"

#include <cstddef>


namespace launcher_core::detail {
// The size is kept beside the bytes, so the text needs no terminating NUL.
extern const unsigned char release_key_pem[];
extern const std::size_t release_key_pem_size;
}  // namespace launcher_core::detail

namespace launcher_core {

std::string_view compiled_release_key_pem() {
  return {reinterpret_cast<const char*>(detail::release_key_pem), detail::release_key_pem_size};
}

Expected<std::vector<TrustedKey>, std::string> trusted_keys_from(std::string_view pem_text,
                                                                 std::string_view expected_id) {
  auto key = parse_release_key(pem_text);
  if (!key) return unexpected("the compiled-in release key reads: " + key.error());
  // The id is computed from the key itself, so this catches a build whose key and id do not belong
  // together.
  if (key->id != expected_id)
    return unexpected("the compiled-in release key has the id " + key->id + " where the build names " +
                      std::string(expected_id));
  return std::vector<TrustedKey>{std::move(*key)};
}

}  // namespace launcher_core
