#include "launcher/ui_kit/shared.h"

#include <cassert>
#include <utility>

namespace olvane_launcher {
namespace {

std::optional<Shared>& global() {
  static std::optional<Shared> value;
  return value;
}

}  // namespace

const Shared& shared() {
  assert(global().has_value());
  return *global();
}

bool has_shared() { return global().has_value(); }

void set_shared(Shared value) { global() = std::move(value); }

void clear_shared() { global().reset(); }

}  // namespace olvane_launcher
