/*
 * Checks the two parts a fallible call hands back: an error whose text and kind are kept apart,
 * and a holder with either a value or an error, including the form without a value.
 */
#include "core/common/expected.h"
#include "core/common/store_error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using launcher_core::Expected;
using launcher_core::StoreError;
using launcher_core::StoreErrorKind;
using launcher_core::unexpected;

TEST(StoreError, DisplayIsTheMessageAlone) {
  EXPECT_EQ(StoreError::cancelled().fmt(), "Cancelled");
  EXPECT_EQ(StoreError::cancelled().kind, StoreErrorKind::Cancelled);
  StoreError files("Could not write the game's files: No space left on device", StoreErrorKind::Files);
  std::ostringstream out;
  out << files;
  EXPECT_EQ(out.str(), "Could not write the game's files: No space left on device");
  // The text is the same on both sides, so the comparison has to take in the kind as well.
  EXPECT_NE(StoreError("x", StoreErrorKind::Network), StoreError("x", StoreErrorKind::Integrity));
}

TEST(Expected, HoldsValueOrError) {
  Expected<std::string, StoreError> good = std::string("ok");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "ok");
  Expected<std::string, StoreError> bad = unexpected(StoreError::cancelled());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StoreErrorKind::Cancelled);
  // With no value to carry, a default-constructed holder already means success.
  Expected<void, StoreError> done;
  EXPECT_TRUE(done);
  Expected<void, StoreError> failed = unexpected(StoreError("no", StoreErrorKind::Busy));
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no");
}
