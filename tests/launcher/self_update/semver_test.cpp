// Reading semantic versions and their order, with build metadata as the last
// tie-break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/self_update/semver.h"

namespace {

using olvane_launcher::compare_semver;
using olvane_launcher::parse_semver;

TEST(SemVer, ReadsTheFullForm) {
  auto version = parse_semver("1.22.333-rc.1.x-y+build.007.sha-5");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 22u);
  EXPECT_EQ(version->patch, 333u);
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  // Build identifiers stay text, so "007" keeps its zeros; in the pre-release part a number with a
  // leading zero is refused.
  EXPECT_EQ(version->build, (std::vector<std::string>{"build", "007", "sha-5"}));
  // The largest value of 64 bits must still be read; one more is among the refused texts below and
  // must not wrap round to 0.
  EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, 18446744073709551615u);
}

TEST(SemVer, RefusesEverythingElse) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
                           "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a..b", "1.2.3+é",
                           "-1.2.3", "1.-2.3", "1.2.x", "18446744073709551616.0.0", "1.2.3-+b", "1..3"})
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
}

// Each version orders strictly before the next.
TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Numbers compare by value, so beta.2 comes before beta.11, and they order below words. A longer
  // list follows its own prefix, a pre-release comes before its release, and build metadata comes
  // after the same version without any.
  const char* ascending[] = {
      "0.1.9",         "0.1.10",       "0.1.140-0",      "0.1.140-1",          "0.1.140-2",      "0.1.140-10",
      "0.1.140-alpha", "0.1.140-alpha.1", "0.1.140-alpha.beta", "0.1.140-beta", "0.1.140-beta.2", "0.1.140-beta.11",
      "0.1.140-rc.1",  "0.1.140",      "0.1.140+1",      "0.1.140+2",          "0.1.140+10",     "0.1.140+10.a",
      "0.1.140+a",     "0.1.141-beta.1", "0.1.141",      "0.2.0",              "1.0.0",          "10.0.0"};
  // Comparing neighbours is enough to pin down each step of the list, and both directions are
  // tried so that a one-sided comparison fails.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse_semver(ascending[i]), higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemVer, EqualTextsAreEqual) {
  // Each text is parsed twice, so equality has to come from the values and not from comparing an
  // object with itself.
  for (const char* text : {"0.1.140", "0.1.140-rc.1", "0.1.140+007", "1.2.3-a.1+b.2"})
    EXPECT_TRUE(compare_semver(*parse_semver(text), *parse_semver(text)) == 0) << text;
  // Build identifiers with leading zeros keep apart from the same value.
  EXPECT_TRUE(compare_semver(*parse_semver("1.0.0+01"), *parse_semver("1.0.0+1")) != 0);
}

}  // namespace
