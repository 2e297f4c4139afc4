/*
 * Tests starting a Windows program on its own: how its command line is built, what the child
 * receives and what is reported when the start fails. The command-line tests compare strings, in
 * part by reading a line back with the system's own parser. To check arguments and handles, a
 * helper program writes what it sees into a file in the fixture's temporary folder. The test waits
 * for the helper to exit before it reads that file, since only then is the content complete.
 */
#include <gtest/gtest.h>

#include "platform/detached.h"
#include "platform/error.h"
#include "platform/inherit.h"
#include "platform/file_lock.h"
#include "platform/loopback.h"
#include "platform/windows/command_line.h"
#include "platform/windows/win_util.h"
#include "support.h"

#include <shellapi.h>

namespace {

using platform::windows::build_command_line;
using platform::windows::to_utf8;
using platform_test::read_file;
using platform_test::TempFolder;

// What CommandLineToArgvW makes of a line, after the program name.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> args;
  // Starts at 1 because entry 0 is the program name, which is parsed by other quoting rules.
  for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
  // The pointers and the strings share one block, so a single LocalFree releases them all.
  LocalFree(argv);
  return args;
}

// Backslashes are special only in front of a quote. The folder with spaces needs its last
// backslash doubled, or it would escape the closing quote; two backslashes before a quote become
// five and the quote. The empty argument has to be written as a pair of quotes, or it would
// vanish.
const std::vector<std::wstring> tricky_arguments = {
    L"plain",
    L"",
    L"two words",
    L"tab\there",
    L"say \"hi\"",
    L"C:\\path with space\\",
    L"C:\\no-space\\",
    L"back\\\\\"slashes",
    L"\\\\server\\share",
    L"--olvane-launcher-session=C:\\Users\\Zo\u00eb Smith\\AppData\\Local\\Olvane Launcher\\Handoff\\quenmire.json",
    L"\"",
    L"\\",
    L"a\\\\b",
    L"++",
};

TEST(WindowsCommandLine, EveryArgumentComesBackAsItWas) {
  const std::wstring line = build_command_line(L"C:\\Games\\My Game\\game.exe", tricky_arguments);
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(line.rfind(L"\"C:\\Games\\My Game\\game.exe\" plain \"\" \"two words\"", 0), 0u) << to_utf8(line);
  EXPECT_EQ(split(line), tricky_arguments);
}

TEST(WindowsCommandLine, BareWhereQuotesAreNotNeeded) {
  EXPECT_EQ(build_command_line(L"C:\\g.exe", {L"-NoProfile", L"C:\\x\\", L"a\\b"}), L"\"C:\\g.exe\" -NoProfile C:\\x\\ a\\b");
}

TEST(WindowsCommandLine, BatchFilesGetEveryArgumentQuoted) {
  // Unquoted, cmd would take & and | as operators and a comma as a break between arguments. The
  // upper-case extension checks that case does not matter.
  EXPECT_EQ(build_command_line(L"C:\\g\\start.CMD", {L"a&b", L"x|y", L"1,2"}),
            L"\"C:\\g\\start.CMD\" \"a&b\" \"x|y\" \"1,2\"");
}

TEST(WindowsCommandLine, BatchFilesRefuseWhatCmdWouldReadAgain) {
  using platform::windows::batch_argument_problem;
  using platform::windows::is_batch_file;
  EXPECT_TRUE(is_batch_file(L"C:\\g\\start.bat"));
  EXPECT_TRUE(is_batch_file(L"C:\\g\\START.Cmd"));
  EXPECT_FALSE(is_batch_file(L"C:\\g\\start.exe"));
  // Only the last extension decides, and a bare name has none.
  EXPECT_FALSE(is_batch_file(L"C:\\g\\start.bat.exe"));
  EXPECT_FALSE(is_batch_file(L"bat"));
  // Quoting does not help with these: cmd expands %PATH% inside quotes, and ! too when delayed
  // expansion is on, while a quote or a line break ends the quoted part. The same texts are fine
  // for an .exe.
  for (const std::wstring bad : {L"say \"hi\"", L"%PATH%", L"wow!", L"line\nbreak", L"cr\rhere"}) {
    EXPECT_TRUE(batch_argument_problem(L"C:\\g\\start.bat", {L"fine", bad}).has_value()) << to_utf8(bad);
    EXPECT_FALSE(batch_argument_problem(L"C:\\g\\start.exe", {bad}).has_value()) << to_utf8(bad);
  }
  EXPECT_FALSE(batch_argument_problem(L"C:\\g\\start.bat", {L"a&b", L"C:\\Users\\Zo\u00eb\\x.json", L""}).has_value());
}

using WindowsDetached = TempFolder;

// Waits for the started child and returns its exit code; closes the end handle.
DWORD wait_for(const platform::DetachedProcess& process) {
  HANDLE handle = platform::windows::int_to_handle(process.end_handle);
  EXPECT_EQ(WaitForSingleObject(handle, 30000), WAIT_OBJECT_0);
  // A non-zero start value keeps a failed query from passing as exit code 0.
  DWORD code = 99;
  GetExitCodeProcess(handle, &code);
  // Called while the handle is still open; once closed, its value may be given to another object.
  platform::collect_ended(process);
  CloseHandle(handle);
  return code;
}

TEST_F(WindowsDetached, ArgumentsReachTheChildOneByOne) {
  const auto out = folder / L"args.bin";
  // The first argument picks the helper's mode and the second names its output file; it writes
  // back the rest.
  std::vector<std::string> args = {"args", to_utf8(out.wstring())};
  for (const std::wstring& arg : tricky_arguments) args.push_back(to_utf8(arg));
  const auto start = platform::start_detached(to_utf8(platform_test::child_program()), args, to_utf8(folder.wstring()));
  ASSERT_TRUE(start.ok) << start.error;
  EXPECT_GT(start.process.pid, 0);
  EXPECT_EQ(wait_for(start.process), 0u);
  std::string expected;
  // The NUL after each argument keeps the borders visible, so an empty argument shows up as a lone
  // NUL.
  for (const std::wstring& arg : tricky_arguments) expected += to_utf8(arg) + '\0';
  EXPECT_EQ(read_file(out), expected);
}

TEST_F(WindowsDetached, WaitingForTheEndReleasesTheProcessHandle) {
  const auto start = platform::start_detached(to_utf8(platform_test::child_program()), {"sleep", "100"}, "");
  ASSERT_TRUE(start.ok) << start.error;
  HANDLE handle = platform::windows::int_to_handle(start.process.end_handle);
  // wait_ended closes the handle itself, so nothing here closes it again.
  platform::wait_ended(start.process);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(handle, &flags)) << "the process handle is still open";
}

TEST_F(WindowsDetached, OnlyTheNullDevicesReachTheChild) {
  // Handles of the launcher that a game must never keep: the instance lock,
  // the wake-up listener and an inheritable handle of some other part.
  std::error_code error;
  platform::LockFile lock = platform::LockFile::open(folder / L"instance.lock", error);
  ASSERT_EQ(lock.try_lock(error), platform::LockFile::TryLock::taken);
  platform::TcpListener listener = platform::TcpListener::bind_loopback(0, error);
  ASSERT_FALSE(error);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inheritable = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(inheritable, nullptr);
  std::vector<HANDLE> watched = {platform_test::handle_of(lock), platform_test::handle_of(listener), inheritable};

  const auto out = folder / L"handles.txt";
  std::vector<std::string> args = {"handles", to_utf8(out.wstring())};
  // An inherited handle has the same value in the child, so the plain number is enough for the
  // helper to ask about it.
  for (HANDLE handle : watched) args.push_back(std::to_string(reinterpret_cast<std::intptr_t>(handle)));
  const auto work = folder / L"work folder";
  std::filesystem::create_directories(work);
  const auto start = platform::start_detached(to_utf8(platform_test::child_program()), args, to_utf8(work.wstring()));
  ASSERT_TRUE(start.ok) << start.error;
  EXPECT_EQ(wait_for(start.process), 0u);
  // One 0 for each watched handle, then the three streams: the null device reports itself as a
  // character device.
  EXPECT_EQ(read_file(out), "0 0 0 char char char no-console " + to_utf8(work.wstring()));

  // The check itself sees an inherited handle: a plain inheriting start hands
  // the event on.
  const std::wstring program = platform_test::child_program();
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring line = build_command_line(
      program, {L"handles", out.wstring(), std::to_wstring(reinterpret_cast<std::intptr_t>(inheritable))});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION plain{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &plain));
  WaitForSingleObject(plain.hProcess, 30000);
  CloseHandle(plain.hProcess);
  CloseHandle(plain.hThread);
  // The helper replaces the old file, so this 1 comes from the second run.
  EXPECT_EQ(read_file(out).substr(0, 2), "1 ");
  CloseHandle(inheritable);
}

TEST_F(WindowsDetached, TheProgramIsTakenByItsPathNeverSearched) {
  // A program name without a folder is the current folder's file, not one
  // found on PATH: cmd.exe is on PATH, but not here.
  const auto start = platform::start_detached("cmd.exe", {"/c", "exit 0"}, to_utf8(folder.wstring()));
  EXPECT_FALSE(start.ok);
  EXPECT_FALSE(start.error.empty());
}

TEST_F(WindowsDetached, FailuresCarryTheSystemsText) {
  const auto missing = platform::start_detached(to_utf8((folder / L"missing.exe").wstring()), {}, "");
  EXPECT_FALSE(missing.ok);
  // Comparing with the text for the same code keeps the test independent of the system's language.
  EXPECT_EQ(missing.error, platform::error_text(ERROR_FILE_NOT_FOUND));
  // The byte 0xff never occurs in UTF-8, so this argument has no wide form to pass on.
  const auto bad_text = platform::start_detached(to_utf8(platform_test::child_program()), {"\xff"}, "");
  EXPECT_FALSE(bad_text.ok);
  EXPECT_FALSE(bad_text.error.empty());
}

TEST_F(WindowsDetached, ABatchFileWithArgumentsCmdWouldReadAgainIsRefused) {
  const auto script = folder / L"start.bat";
  const auto marker = folder / L"ran";
  // The script leaves a marker file, which shows whether it ran at all.
  platform_test::write_file(script, "@echo off\r\necho ran> \"" + to_utf8(marker.wstring()) + "\"\r\n");
  const auto refused = platform::start_detached(to_utf8(script.wstring()), {"--name=%USERNAME%"}, to_utf8(folder.wstring()));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("batch file"), std::string::npos) << refused.error;
  EXPECT_FALSE(std::filesystem::exists(marker));

  const auto started = platform::start_detached(to_utf8(script.wstring()), {"a&b", "two words"}, to_utf8(folder.wstring()));
  ASSERT_TRUE(started.ok) << started.error;
  // The exit code is not checked, but the wait is needed: the marker may not exist until the
  // script ends.
  wait_for(started.process);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace

namespace {

TEST(WindowsInheritance, KeepOutOfChildrenClearsTheInheritFlag) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  // Shows that the flag is set at first, so that the later check proves a change.
  ASSERT_TRUE(platform_test::is_inheritable(event));
  EXPECT_FALSE(platform::keep_out_of_children(reinterpret_cast<std::intptr_t>(event)));
  EXPECT_FALSE(platform_test::is_inheritable(event));
  CloseHandle(event);
  // The event is closed by now, so its old value no longer names a handle and the call must report
  // that.
  EXPECT_EQ(platform::keep_out_of_children(reinterpret_cast<std::intptr_t>(event)), std::errc::bad_file_descriptor);
}

}  // namespace
