#pragma once
// Shared pieces of the Windows platform tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <type_traits>
#include <string>
#include <vector>

#include "platform/windows/win_util.h"

namespace platform_test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path folder;
};

// The test child program beside the test program.
std::wstring child_program();

// Runs the child with the arguments (each quoted as needed) and waits for
// it; its exit code, or -1 when it did not start.
int run_child(const std::vector<std::wstring>& args);

// The handle a platform object holds in its one int member (a standard-layout
// object and its first member share their address).
template <typename T>
HANDLE handle_of(const T& object) {
  static_assert(std::is_standard_layout_v<T> && sizeof(T) == sizeof(int));
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(*reinterpret_cast<const int*>(&object)));
}

bool is_inheritable(HANDLE handle);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Tests of what Wine does not provide call this first.
#define SKIP_UNDER_WINE(why)                                         \
  do {                                                               \
    if (platform::windows::running_under_wine()) GTEST_SKIP() << why; \
  } while (false)

}  // namespace platform_test
