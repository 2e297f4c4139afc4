#pragma once
// Memory taken from the system in whole pages and given straight back: for
// large buffers that live as long as one transfer, which the allocator would
// otherwise keep in its per-thread pools after they are freed. Pages are
// aligned to at least 4096 bytes, as direct file writes ask.
#include <cstddef>
#include <utility>

namespace platform {

class PageMemory {
 public:
  // At least `size` bytes, in whole pages (none for 0); throws
  // std::bad_alloc when the system has none.
  explicit PageMemory(std::size_t size);
  PageMemory() = default;
  PageMemory(PageMemory&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  PageMemory& operator=(PageMemory&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;
  ~PageMemory() { release(); }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
