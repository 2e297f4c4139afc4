// The signed envelope: opening any text never crashes, and nothing opens
// unless a signature of the trusted key verifies over the exact payload.
// The trusted key here is made from a fixed seed for fuzzing only; the seed
// corpus holds an envelope it signed, so mutations reach the verification.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/signing/signing.h"
#include "fuzz/check.h"
#include "tools/signer/signer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher_core;
  static const olvane_signer::SigningKey key = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    return olvane_signer::signing_key_from_seed(seed);
  }();
  static const std::vector<TrustedKey> keys{olvane_signer::trusted_key(key)};

  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto opened = open_signed_document(body, keys);
  if (opened) {
    auto envelope = json::read_document<Envelope>(body);
    olvane_fuzz::check(envelope.has_value() && envelope->payload == *opened, "an opened payload is the envelope's");
  } else {
    olvane_fuzz::check(opened.error().kind == StoreErrorKind::Untrusted, "a refused envelope is Untrusted");
  }
  return 0;
}
