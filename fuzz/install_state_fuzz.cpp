// state.json: the reader never crashes; a state it reads writes out (pretty,
// as the installer stores it) to a text that reads back to the same state;
// and a state that passes the installer's checks names its version folder
// inside the game's versions folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/installer/install_state.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = parse_install_state(text);
  if (!state) return 0;
  const std::string written = install_state_text(*state);
  auto again = parse_install_state(written);
  olvane_fuzz::check(again.has_value(), "a written state reads back");
  olvane_fuzz::check(*again == *state, "a written state reads back unchanged");
  (void)release_label(state->release);
  if (state->schema == 1 && is_install_dir_name(state->dir) && validate_release(state->release)) {
    olvane_fuzz::check(state->dir != "." && state->dir != ".." && state->dir.find('/') == std::string::npos &&
                           state->dir.find('\\') == std::string::npos,
                       "an accepted dir is one plain folder name");
  }
  return 0;
}
