/*
 * Seals and opens secrets for the signed-in Windows user through DPAPI. The inner functions in the
 * windows namespace wrap the caller's bytes in DATA_BLOB views, call the system and move its
 * answer into a string; the outer functions of the same names only carry those results into the
 * portable types. The key-file functions report a fixed failure, while has_user_protection answers
 * true.
 */
#include "platform/protect.h"

#include "platform/error.h"
#include "platform/windows/user_protection.h"
#include "platform/windows/win_util.h"

#include <wincrypt.h>
#include <dpapi.h>

namespace platform {

namespace windows {
namespace {

// Ties the blobs to this program: another program of the same user that
// calls DPAPI without it cannot open them.
constexpr char entropy_text[] = "olvane-launcher token v1";

// The blob borrows the caller's memory and owns nothing, so the bytes must outlive the call it is
// passed to. The const_cast is there because DATA_BLOB has no const form; DPAPI only reads its
// inputs.
DATA_BLOB blob_of(std::string_view bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// Copies the output DPAPI allocated, then wipes that buffer before LocalFree, since after an
// unprotect it holds the plain text. The blob's pointer dangles afterwards, so call this once per
// blob.
std::string take(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

Protected protect_for_user(std::string_view plain) {
  Protected result;
  // cbData is a 32-bit count; the bound of 2147483647 bytes keeps the cast in blob_of from cutting
  // a length short.
  if (plain.size() > 0x7fffffff) {
    result.error = error_text(ERROR_INVALID_PARAMETER);
    return result;
  }
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB entropy = blob_of(std::string_view(entropy_text, sizeof entropy_text - 1));
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    result.error = error_text(static_cast<int>(GetLastError()));
    return result;
  }
  result.bytes = take(out);
  result.ok = true;
  return result;
}

std::optional<std::string> unprotect_for_user(std::string_view blob) {
  if (blob.empty() || blob.size() > 0x7fffffff) return std::nullopt;
  DATA_BLOB in = blob_of(blob);
  // This must be the same entropy, byte for byte and without the terminating zero, that
  // protect_for_user passed, or DPAPI refuses the blob.
  DATA_BLOB entropy = blob_of(std::string_view(entropy_text, sizeof entropy_text - 1));
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  return take(out);
}

}  // namespace windows

namespace {

UserKey no_key_file() {
  UserKey key;
  key.status = UserKey::Status::Failed;
  key.error = "Windows protects the tokens with the system's data protection and keeps no key file";
  return key;
}

}  // namespace

// Windows needs no key file (see platform/windows/user_protection.h).
std::string user_key_path() { return {}; }

UserKey read_user_key(const std::string&, std::size_t) { return no_key_file(); }

UserKey read_or_create_user_key(const std::string&, std::size_t) { return no_key_file(); }

bool has_user_protection() { return true; }

UserProtected protect_for_user(std::string_view plain) {
  windows::Protected sealed = windows::protect_for_user(plain);
  UserProtected result;
  result.ok = sealed.ok;
  result.bytes = std::move(sealed.bytes);
  result.error = std::move(sealed.error);
  return result;
}

std::optional<std::string> unprotect_for_user(std::string_view blob) { return windows::unprotect_for_user(blob); }

}  // namespace platform
