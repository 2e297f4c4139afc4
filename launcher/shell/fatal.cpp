#include "launcher/shell/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace olvane_launcher {

void fatal_stop(std::string_view text, std::string_view detail) {
  std::string line = "fatal: ";
  line.append(text);
  if (!detail.empty()) {
    line.append(": ");
    line.append(detail);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // No destructors and no exit handlers: the state is not trusted any more.
  std::_Exit(fatal_exit_code);
}

}  // namespace olvane_launcher
