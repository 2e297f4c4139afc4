#pragma once
// The sentence of a rule check that fails, or none when it holds, so that a
// table of cases can name both alike and a mismatch prints the sentence.
// Header-only: any test may include it without linking test_support.
#include <optional>
#include <string>

#include "core/common/expected.h"

namespace test_support {

inline std::optional<std::string> rule_failure(const launcher_core::Expected<void, std::string>& checked) {
  if (checked) return std::nullopt;
  return checked.error();
}

}  // namespace test_support
