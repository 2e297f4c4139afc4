#pragma once
// Names of the cases of value-parameterised suites, made from each case's
// `what` text, so that a test's name tells what it checks and stays the same
// from build to build: letters and digits are kept, every other run of
// characters becomes one '_'.
#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace test_support {

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    std::string name;
    bool gap = false;
    for (unsigned char c : std::string_view(info.param.what)) {
      if (c < 128 && std::isalnum(c)) {
        if (gap && !name.empty()) name += '_';
        name += static_cast<char>(c);
        gap = false;
      } else {
        gap = true;
      }
    }
    return name.empty() ? "case_" + std::to_string(info.index) : name;
  }
};

}  // namespace test_support
