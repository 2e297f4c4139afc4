/*
 * Takes zero-filled read-write pages straight from the system; size 0 takes none.
 */
#include "platform/page_memory.h"

#include <new>

#include "platform/windows/win_util.h"

namespace platform {

PageMemory::PageMemory(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* pages = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (pages == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(pages);
}

void PageMemory::release() {
  // MEM_RELEASE demands size 0 and frees the whole reservation.
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
