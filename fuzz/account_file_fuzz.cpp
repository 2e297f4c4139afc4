// account.json: reading any text never crashes, and a record it accepts
// saves to a text that reads back to the same record (tokens protected on
// the way with a fixed fuzzing key, so protected seeds open).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "launcher/account/account_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olvane_launcher::account;
  static const auto protection = fixed_key_token_protection(std::string(32, 'k'));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = read_account_file(text, *protection);
  if (!loaded) return 0;
  auto written = account_file_text(loaded->stored, *protection);
  olvane_fuzz::check(written.has_value(), "an accepted record saves");
  auto again = read_account_file(*written, *protection);
  olvane_fuzz::check(again.has_value(), "a saved record reads back");
  olvane_fuzz::check(again->stored == loaded->stored, "a saved record reads back unchanged");
  olvane_fuzz::check(!again->plain_tokens, "a saved record holds no plain token");
  return 0;
}
