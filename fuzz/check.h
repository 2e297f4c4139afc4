#pragma once
// What a fuzz target asserts beyond "does not crash": a broken property
// prints what broke and aborts, so libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace olvane_fuzz {

inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace olvane_fuzz
