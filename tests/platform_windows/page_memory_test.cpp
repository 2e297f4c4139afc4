/*
 * Checks that a 1 MiB PageMemory block is page-aligned, writable to its last byte and handed over
 * by a move without changing address.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/page_memory.h"

namespace {

TEST(WindowsPageMemory, AlignedWritableAndMovedWhole) {
  platform::PageMemory memory(1 << 20);
  ASSERT_NE(memory.data(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.data()) % 4096, 0u);
  std::memset(memory.data(), 0x5a, memory.size());
  EXPECT_EQ(memory.data()[memory.size() - 1], 0x5a);
  char* const pages = memory.data();
  platform::PageMemory moved = std::move(memory);
  EXPECT_EQ(moved.data(), pages);
  // The source must be left empty, so that only one object holds the pages.
  EXPECT_EQ(memory.data(), nullptr);
}

}  // namespace
