/*
 * Checks how the paths of running programs are obtained on Windows, from parsing text to starting
 * the real PowerShell. The pure tests hand listing_from_powershell an exit code and captured
 * bytes, and take the command line apart again without running it. The WindowsCapturedRun tests
 * drive run_captured with the test child program, covering normal output, a time limit and a
 * failed start. The last test goes through list_process_executables and looks for its own
 * executable in the result.
 */
#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "platform/process_list.h"
#include "platform/windows/child_process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/process_listing.h"
#include "support.h"

#include <shellapi.h>

namespace {

using platform::windows::listing_from_powershell;
using platform::windows::to_utf8;

TEST(WindowsProcessListing, OutputIsSplitTrimmedAndDecoded) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> paths;
  };
  // A line feed ends a line, so "\r\nC:\\a.exe\r\n\r\n" gives three entries and no fourth. The
  // byte ff and the cut-off pair e2 82 each become one U+FFFD, while ed a0 80 becomes three,
  // because a0 may not follow ed and each byte then fails alone. The byte order mark stands in a
  // literal of its own, since the C after \xbf would be read as another hex digit.
  const Case cases[] = {
      {"crlf_lines", "C:\\Games\\a.exe\r\nC:\\Windows\\explorer.exe\r\n", {"C:\\Games\\a.exe", "C:\\Windows\\explorer.exe"}},
      {"empty_lines_kept", "\r\nC:\\a.exe\r\n\r\n", {"", "C:\\a.exe", ""}},
      {"last_line_without_feed", "C:\\a.exe\nC:\\b.exe", {"C:\\a.exe", "C:\\b.exe"}},
      {"nothing", "", {}},
      {"unicode_white_space", "\xc2\xa0 C:\\a.exe\t\xe3\x80\x80\n", {"C:\\a.exe"}},
      {"non_ascii_user", "C:\\Users\\Zo\xc3\xab\\AppData\\Local\\g.exe\r\n", {"C:\\Users\\Zo\xc3\xab\\AppData\\Local\\g.exe"}},
      {"invalid_bytes", "C:\\\xff\xe2\x82.exe\n\xed\xa0\x80\n",
       {"C:\\\xef\xbf\xbd\xef\xbf\xbd.exe", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},
      {"byte_order_mark", "\xef\xbb\xbf" "C:\\a.exe\r\n", {"C:\\a.exe"}},
  };
  for (const Case& c : cases) {
    const platform::ProcessListing listing = listing_from_powershell(0, c.output);
    EXPECT_TRUE(listing.ok) << c.name;
    EXPECT_EQ(listing.paths, c.paths) << c.name;
  }
}

TEST(WindowsProcessListing, AFailedExitNamesTheCode) {
  EXPECT_EQ(listing_from_powershell(1, "C:\\a.exe\r\n").error, "PowerShell exited with exit code: 1");
  // 0xC0000005 does not fit a signed 32-bit number and is expected in hex; 0x7fffffff, the largest
  // that fits, stays decimal.
  EXPECT_EQ(listing_from_powershell(0xC0000005, "").error, "PowerShell exited with exit code: 0xc0000005");
  EXPECT_EQ(listing_from_powershell(0x7fffffff, "").error, "PowerShell exited with exit code: 2147483647");
  const auto failed = listing_from_powershell(1, "C:\\a.exe\r\n");
  EXPECT_FALSE(failed.ok);
  // The output held a path, yet a failed exit must not hand on a partial list.
  EXPECT_TRUE(failed.paths.empty());
}

TEST(WindowsProcessListing, PowerShellIsTheSystemFoldersOwn) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring path = platform::windows::powershell_path();
  EXPECT_EQ(path, std::wstring(system, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");

  int count = 0;
  // Parsing the line back with the system's own splitter checks the quoting: the script must
  // arrive as one argument despite its spaces, giving five in all.
  wchar_t** argv = CommandLineToArgvW(platform::windows::powershell_command_line(path).c_str(), &count);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(std::wstring(argv[0]), path);
  EXPECT_EQ(std::wstring(argv[1]), L"-NoProfile");
  EXPECT_EQ(std::wstring(argv[2]), L"-NonInteractive");
  EXPECT_EQ(std::wstring(argv[3]), L"-Command");
  // Copied before LocalFree, since the argument strings live in the block that argv points to.
  const std::wstring command = argv[4];
  LocalFree(argv);
  // The output encoding is set first, then the listing runs.
  EXPECT_EQ(command.find(L"[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "), 0u);
  EXPECT_NE(command.find(L"Get-CimInstance Win32_Process -Property ExecutablePath | ForEach-Object { "
                         L"$_.ExecutablePath }"),
            std::wstring::npos);
}

TEST(WindowsCapturedRun, ReadsOutputWhileTheErrorStreamFloods) {
  const std::wstring program = platform_test::child_program();
  const auto run = platform::windows::run_captured(
      program, platform::windows::build_command_line(program, {L"print", L"7", L"C:\\Zo\u00eb\\a.exe\r\n", L"200000"}),
      std::chrono::seconds(60));
  ASSERT_FALSE(run.error) << run.error.message();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 7u);
  // The text comes back as UTF-8, with U+00EB as c3 ab, and its CR LF is untouched; trimming is
  // left to listing_from_powershell.
  EXPECT_EQ(run.output, "C:\\Zo\xc3\xab\\a.exe\r\n");
}

using WindowsCapturedRunLimit = platform_test::TempFolder;

TEST_F(WindowsCapturedRunLimit, AChildPastTheLimitIsKilled) {
  // The child takes a lock and sleeps; once the run gave up, the lock is
  // free again only if the child was killed.
  const auto lock_path = folder / L"held.lock";
  const auto marker = folder / L"locked";
  const std::wstring program = platform_test::child_program();
  const auto run = platform::windows::run_captured(
      program, platform::windows::build_command_line(program, {L"hold", lock_path.wstring(), marker.wstring()}),
      std::chrono::seconds(10));
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.error);
  // Without the marker the child may never have held the lock, and a free lock would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the child did not get to its lock in time";
  std::error_code error;
  platform::LockFile lock = platform::LockFile::open(lock_path, error);
  EXPECT_EQ(lock.try_lock(error), platform::LockFile::TryLock::taken);
}

TEST(WindowsCapturedRun, AProgramThatCannotStartIsAnError) {
  const auto run = platform::windows::run_captured(L"C:\\missing\\powershell.exe", L"\"C:\\missing\\powershell.exe\"",
                                                   std::chrono::seconds(5));
  EXPECT_EQ(run.error, std::errc::no_such_file_or_directory);
}

TEST(WindowsProcessListing, ListsThisProgram) {
  SKIP_UNDER_WINE("Wine's powershell.exe is a stub without Get-CimInstance");
  const platform::ProcessListing listing = platform::list_process_executables();
  ASSERT_TRUE(listing.ok) << listing.error;
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_NE(std::find(listing.paths.begin(), listing.paths.end(), to_utf8(std::wstring(self, length))),
            listing.paths.end());
}

}  // namespace
