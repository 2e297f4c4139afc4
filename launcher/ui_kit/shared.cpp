/*
 * Holds the one UiState as a function-local static, built on first use; its Shared record starts
 * empty.
 */
#include "launcher/ui_kit/shared.h"

#include <cassert>
#include <utility>

namespace olvane_launcher {
namespace {

std::optional<Shared>& global() { return ui_state().shared; }

}  // namespace

UiState& ui_state() {
  static UiState state;
  return state;
}

const Shared& shared() {
  // Builds with NDEBUG drop this check.
  assert(global().has_value());
  return *global();
}

bool has_shared() { return global().has_value(); }

void set_shared(Shared value) { global() = std::move(value); }

void clear_shared() { global().reset(); }

}  // namespace olvane_launcher
