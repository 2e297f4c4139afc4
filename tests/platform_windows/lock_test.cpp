/*
 * Checks that a LockFile keeps others out, both through a second handle in this process and from a
 * child process, and that the lock ends with its holder. Opening and locking are separate steps:
 * any number of handles may be open, but only one can hold the lock. A lock held elsewhere is a
 * normal answer and leaves `error` clear.
 */
#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "platform/windows/command_line.h"
#include "support.h"

namespace {

using platform::LockFile;
using platform_test::run_child;
using platform_test::TempFolder;

using WindowsLock = TempFolder;

TEST_F(WindowsLock, SecondHandleInTheSameProcessFindsItHeld) {
  const auto path = folder / L"instance.lock";
  std::error_code error;
  LockFile first = LockFile::open(path, error);
  ASSERT_FALSE(error) << error.message();
  LockFile second = LockFile::open(path, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(first.try_lock(error), LockFile::TryLock::taken);
  EXPECT_FALSE(error);
  EXPECT_EQ(second.try_lock(error), LockFile::TryLock::held_elsewhere);
  EXPECT_FALSE(error) << "held elsewhere is not an error";
  // Closing the first handle is what gives up its lock; the second handle is still open and can
  // simply try again.
  first.close();
  EXPECT_EQ(second.try_lock(error), LockFile::TryLock::taken);
  EXPECT_FALSE(platform_test::is_inheritable(platform_test::handle_of(second)));
  // Opening never truncates the file.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(WindowsLock, AnotherProcessFindsItHeldUntilItIsClosed) {
  const auto path = folder / L"instance.lock";
  std::error_code error;
  LockFile lock = LockFile::open(path, error);
  ASSERT_EQ(lock.try_lock(error), LockFile::TryLock::taken);
  // The child's exit code is its answer: 1 when it finds the lock held, 0 when it could take it.
  EXPECT_EQ(run_child({L"lock", path.wstring()}), 1);
  lock.close();
  EXPECT_EQ(run_child({L"lock", path.wstring()}), 0);
}

TEST_F(WindowsLock, ALockOfAKilledProcessIsFreeAgain) {
  const auto path = folder / L"instance.lock";
  const auto marker = folder / L"locked";
  const std::wstring program = platform_test::child_program();
  // CreateProcessW may write into its command line, so this must be a string of our own that can
  // be changed.
  std::wstring line = platform::windows::build_command_line(program, {L"hold", path.wstring(), marker.wstring()});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION holder{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &holder));
  // The marker tells that the child has the lock. The wait ends after 6000 rounds of 10 ms, about
  // a minute.
  for (int i = 0; i < 6000 && !std::filesystem::exists(marker); ++i) Sleep(10);
  ASSERT_TRUE(std::filesystem::exists(marker));

  std::error_code error;
  LockFile lock = LockFile::open(path, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(lock.try_lock(error), LockFile::TryLock::held_elsewhere);
  TerminateProcess(holder.hProcess, 1);
  // TerminateProcess returns before the process has ended, so trying the lock without this wait
  // could still find it held.
  WaitForSingleObject(holder.hProcess, INFINITE);
  CloseHandle(holder.hProcess);
  CloseHandle(holder.hThread);
  EXPECT_EQ(lock.try_lock(error), LockFile::TryLock::taken);
}

TEST_F(WindowsLock, OpeningInAMissingFolderFails) {
  std::error_code error;
  LockFile lock = LockFile::open(folder / L"missing" / L"instance.lock", error);
  EXPECT_FALSE(lock.is_open());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
