#pragma once
// The one content hash of the launcher (SHA-256) and its one hex form: 64
// lowercase hex digits, compared as text everywhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/common/expected.h"
#include "core/runtime/cancel_token.h"

namespace launcher_core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Two lowercase hex digits per byte, high nibble first; no bytes give "".
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// hex_lower of the SHA-256 digest of the bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// An incremental SHA-256. Copies carry the whole state, so a hash can be
// saved at any point and resumed from there (a resumed download continues
// from the state it had after the bytes already on disk). Reading the digest
// does not end the computation: more bytes may be added afterwards. A
// moved-from Sha256 may only be assigned to or destroyed.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  ~Sha256();

  void update(const void* data, std::size_t size);
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

  // Bytes fed so far.
  std::uint64_t size() const { return size_; }

  // The digest of every byte fed so far.
  Sha256Digest digest() const;
  // hex_lower of digest().
  std::string hex() const;

 private:
  struct Context;
  Context* context_;
  std::uint64_t size_ = 0;
};

inline constexpr std::size_t hash_file_buffer_size = 1024 * 1024;

// The SHA-256 (lowercase hex) of a file's whole content, read front to back
// through one 1 MiB buffer. Blocking: asynchronous callers run it on the
// blocking pool. The token, when given, is checked before every read (the
// one that finds the end included); once fired, the call ends with
// std::errc::interrupted. A failure to open or read the file is returned as
// the system gave it, even when the token has fired.
Expected<std::string, std::error_code> hash_file(const std::filesystem::path& path,
                                                 const CancelToken* cancel = nullptr);

}  // namespace launcher_core
