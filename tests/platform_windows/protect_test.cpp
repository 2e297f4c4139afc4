/*
 * Checks that protect_for_user and unprotect_for_user undo each other, that altered or unrelated
 * input yields no value, and that the key-file functions have nothing to offer on this platform.
 * Both directions run in the same process, so under one user.
 */
#include <gtest/gtest.h>

#include "platform/protect.h"
#include "platform/windows/user_protection.h"

namespace {

using platform::windows::protect_for_user;
using platform::windows::unprotect_for_user;

TEST(WindowsTokenProtection, RoundTripsAnyBytes) {
  // The length 9 is given because the second text starts with a null byte, which would otherwise
  // end it at once.
  for (const std::string& plain : {std::string("olv_session_4f9c2a"), std::string("\0binary\xff\x01", 9),
                                  std::string(5000, 't')}) {
    const auto sealed = protect_for_user(plain);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    EXPECT_EQ(sealed.bytes.find(plain), std::string::npos) << "the token shows in the blob";
    const auto opened = unprotect_for_user(sealed.bytes);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
  }
}

TEST(WindowsTokenProtection, DamagedOrForeignBlobsDoNotOpen) {
  const auto sealed = protect_for_user("olv_refresh_91ab");
  ASSERT_TRUE(sealed.ok);
  std::string flipped = sealed.bytes;
  // Flips one bit in the middle; the size stays right.
  flipped[flipped.size() / 2] ^= 0x01;
  EXPECT_FALSE(unprotect_for_user(flipped).has_value());
  EXPECT_FALSE(unprotect_for_user(sealed.bytes.substr(0, sealed.bytes.size() - 1)).has_value());
  EXPECT_FALSE(unprotect_for_user("").has_value());
  EXPECT_FALSE(unprotect_for_user("not a protected blob at all").has_value());
}

TEST(WindowsTokenProtection, NeedsNoKeyFile) {
  EXPECT_EQ(platform::user_key_path(), "");
  EXPECT_EQ(platform::read_or_create_user_key("C:\\anything", 32).status, platform::UserKey::Status::Failed);
}

}  // namespace
