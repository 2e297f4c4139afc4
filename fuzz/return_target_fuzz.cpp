// The browser return address: parsing a request target never crashes, and
// what it hands on has the flow id and proof shapes the sign-in relies on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/accounts/return_listener.h"
#include "fuzz/check.h"

namespace {

bool all_of(std::string_view text, bool (*allowed)(char)) {
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}
bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool base64url(char c) { return alnum(c) || c == '-' || c == '_'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  auto found = launcher_core::accounts::parse_return_target(target);
  if (!found) return 0;
  olvane_fuzz::check(!found->flow.empty() && found->flow.size() <= 128 && all_of(found->flow, alnum),
                     "a flow id is 1 to 128 letters and digits");
  olvane_fuzz::check(found->proof.size() == 43 && all_of(found->proof, base64url),
                     "a proof is 43 base64url characters");
  return 0;
}
