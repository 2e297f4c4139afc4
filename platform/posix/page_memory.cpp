/*
 * Takes zero-filled private pages straight from the system and returns them on release.
 */
#include "platform/page_memory.h"

#include <new>

#include <sys/mman.h>

namespace platform {

PageMemory::PageMemory(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(pages);
}

void PageMemory::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  // With both fields cleared, a second release does nothing.
  size_ = 0;
}

}  // namespace platform
