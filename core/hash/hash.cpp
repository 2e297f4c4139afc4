/*
 * Computes SHA-256 through OpenSSL's EVP interface, over memory or a file, and writes digests as
 * hex text. Each Sha256 owns a heap-allocated context, which copying duplicates and moving hands
 * over. The one-shot helpers and hash_file feed a local Sha256 through update, then call hex,
 * which formats the result of digest. A failed OpenSSL call ends the process, while hash_file
 * returns file errors and cancellation to its caller.
 */
#include "core/hash/hash.h"

#include <openssl/evp.h>

#include "platform/file_reader.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace launcher_core {

namespace {

// The SHA-256 implementation, fetched from the default provider once per run.
const EVP_MD* sha256_md() {
  // Initialised once even when threads race here; never freed, as every context shares it.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) std::abort();  // OpenSSL without SHA-256 is a broken build
  return md;
}

[[noreturn]] void hashing_failed() { std::abort(); }

}  // namespace

struct Sha256::Context {
  EVP_MD_CTX* ctx;
};

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // For 0xa7 the high nibble gives 'a' and the low one '7'.
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return text;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex();
}

Sha256::Sha256() : context_(new Context{EVP_MD_CTX_new()}) {
  if (context_->ctx == nullptr || EVP_DigestInit_ex2(context_->ctx, sha256_md(), nullptr) != 1)
    hashing_failed();
}

Sha256::Sha256(const Sha256& other) : context_(new Context{EVP_MD_CTX_new()}), size_(other.size_) {
  if (context_->ctx == nullptr || EVP_MD_CTX_copy_ex(context_->ctx, other.context_->ctx) != 1)
    hashing_failed();
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    // The move assignment below swaps, so the old context is freed when `copy` leaves scope.
    Sha256 copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)), size_(other.size_) {}

// Swapping frees nothing here: the old context lives on in `other` until that is destroyed, and
// self-assignment changes nothing.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  std::swap(context_, other.context_);
  std::swap(size_, other.size_);
  return *this;
}

Sha256::~Sha256() {
  // Null after a move construction, when the new object owns the context.
  if (context_ != nullptr) {
    EVP_MD_CTX_free(context_->ctx);
    delete context_;
  }
}

void Sha256::update(const void* data, std::size_t size) {
  // An empty view may hold a null pointer, so it never reaches OpenSSL.
  if (size == 0) return;
  if (EVP_DigestUpdate(context_->ctx, data, size) != 1) hashing_failed();
  size_ += size;
}

Sha256Digest Sha256::digest() const {
  // Finish a copy so that this computation can go on.
  Sha256 copy(*this);
  Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(copy.context_->ctx, out.data(), &length) != 1 || length != out.size())
    hashing_failed();
  return out;
}

std::string Sha256::hex() const {
  const Sha256Digest bytes = digest();
  return hex_lower(std::span<const std::uint8_t>(bytes));
}

Expected<std::string, std::error_code> hash_file(const std::filesystem::path& path, const CancelToken* cancel) {
  std::error_code error;
  platform::FileReader file = platform::FileReader::open(path, error);
  if (error) return unexpected(error);
  const std::unique_ptr<char[]> buffer(new char[hash_file_buffer_size]());
  Sha256 hash;
  while (true) {
    if (cancel != nullptr && cancel->is_fired()) return unexpected(std::make_error_code(std::errc::interrupted));
    const std::size_t got = file.read_some(buffer.get(), hash_file_buffer_size, error);
    if (error) return unexpected(error);
    // A short read does not end the loop; only zero bytes without an error do.
    if (got == 0) break;
    hash.update(buffer.get(), got);
  }
  return hash.hex();
}

}  // namespace launcher_core
