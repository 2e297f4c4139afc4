/*
 * Checks the file layer on a real disk: finding and creating data folders, chunked reading and
 * writing, exclusive creation of new files, whole-file and atomic writes, and free space. Each
 * test builds what it needs below the fixture's `folder` and mostly checks results through a
 * second route, such as read_file or std::filesystem, so that a fault shared by writer and reader
 * would show. Failures are compared with portable std::errc values, which callers can test without
 * knowing Windows codes. In the calls that return an error code, false means success.
 */
#include <gtest/gtest.h>

#include "platform/atomic_write.h"
#include "platform/data_dirs.h"
#include "platform/file_info.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/free_space.h"
#include "platform/new_file.h"
#include "platform/remove_tree.h"
#include "platform/whole_file.h"
#include "platform/windows/security.h"
#include "support.h"

#include <sddl.h>

namespace {

using platform_test::read_file;
using platform_test::TempFolder;
using platform_test::write_file;

TEST(WindowsFolders, LocalAppDataAndTempAreAbsoluteExistingFolders) {
  const auto app_data = platform::local_app_data_dir();
  ASSERT_TRUE(app_data.has_value());
  EXPECT_TRUE(app_data->is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(*app_data));
  const auto temp = platform::temp_dir();
  EXPECT_TRUE(temp.is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(temp));
  // GetTempPathW ends its answer with a backslash, so temp_dir has to hand out the path without
  // it.
  EXPECT_NE(temp.native().back(), L'\\');
}

using WindowsDataDir = TempFolder;

TEST_F(WindowsDataDir, CreatesParentsAndAPrivateFolder) {
  const auto dir = folder / L"a" / L"b" / L"Olvane Launcher";
  // Neither `a` nor `b` exists yet, so all three levels are made by this one call.
  ASSERT_FALSE(platform::create_data_dir(dir, platform::ExistingDir::private_to_user));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // What it made passes its own check, and both forms accept it again.
  EXPECT_FALSE(platform::create_data_dir(dir, platform::ExistingDir::private_to_user));
  EXPECT_FALSE(platform::create_data_dir(dir, platform::ExistingDir::any));
}

TEST_F(WindowsDataDir, RefusesAFileInThePlace) {
  write_file(folder / L"taken", "x");
  // A file in the way is refused in both modes, so `any` relaxes the check on who may enter but
  // not the demand for a folder.
  for (auto existing : {platform::ExistingDir::any, platform::ExistingDir::private_to_user}) {
    EXPECT_EQ(platform::create_data_dir(folder / L"taken", existing), std::errc::file_exists);
  }
}

TEST_F(WindowsDataDir, PrivateCheckRefusesAFolderOthersMayEnter) {
  // A folder whose DACL lets Everyone in.
  PSECURITY_DESCRIPTOR open_to_all = nullptr;
  // The text allows (A) full access (FA) to Everyone (WD), inherited by files and folders inside
  // (OICI). The P shuts out entries from the parent folder, so the result does not depend on where
  // the test runs.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                   &open_to_all, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, open_to_all, FALSE};
  const auto dir = folder / L"shared";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), &attributes));
  // The conversion allocated the descriptor for the caller to free with LocalFree; the folder
  // keeps its own copy once it is created.
  LocalFree(open_to_all);
  // One folder, two answers: `any` accepts it as it is, while `private_to_user` refuses it because
  // of the entry for Everyone.
  EXPECT_FALSE(platform::create_data_dir(dir, platform::ExistingDir::any));
  EXPECT_EQ(platform::create_data_dir(dir, platform::ExistingDir::private_to_user), std::errc::permission_denied);
}

using WindowsFiles = TempFolder;

TEST_F(WindowsFiles, WriterTruncatesOrAppendsAndReaderReadsInChunks) {
  // Letters outside ASCII show that the name reaches the system unharmed.
  const auto path = folder / L"Zo\u00eb \u20ac.part";
  std::error_code error;
  {
    auto writer = platform::FileWriter::open(path, platform::FileWriter::Mode::Truncate, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_FALSE(writer.write_all("first part, "));
    EXPECT_FALSE(writer.flush_to_disk());
    EXPECT_FALSE(writer.close());
  }
  {
    // This writer is not closed by hand; leaving the block ends it before the reader opens the
    // file.
    auto writer = platform::FileWriter::open(path, platform::FileWriter::Mode::Append, error);
    ASSERT_FALSE(error);
    EXPECT_FALSE(writer.write_all("resumed"));
  }
  auto reader = platform::FileReader::open(path, error);
  ASSERT_FALSE(error);
  std::string content;
  // Smaller than the content on purpose: 19 bytes in pieces of at most 5 take four reads or more,
  // and the loop stops at the first read of 0 bytes.
  char chunk[5];
  while (std::size_t got = reader.read_some(chunk, sizeof chunk, error)) content.append(chunk, got);
  // A read gives 0 both at the end and on failure, so only the error tells a complete file from a
  // broken one.
  EXPECT_FALSE(error);
  EXPECT_EQ(content, "first part, resumed");
  {
    auto writer = platform::FileWriter::open(path, platform::FileWriter::Mode::Truncate, error);
    EXPECT_FALSE(writer.write_all("new"));
  }
  EXPECT_EQ(read_file(path), "new");
}

TEST_F(WindowsFiles, AFileBeingWrittenCanBeReadLookedAtAndRenamed) {
  const auto part = folder / L"object.part";
  std::error_code error;
  auto writer = platform::FileWriter::open(part, platform::FileWriter::Mode::Truncate, error);
  ASSERT_FALSE(error);
  ASSERT_FALSE(writer.write_all("12345"));
  // The writer is still open here, so the file must have been opened in a way that lets others
  // look at it and read it. The size has to show the 5 bytes before any flush or close.
  const auto info = platform::file_info(part, platform::Links::Follow, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(info.size, 5u);
  auto reader = platform::FileReader::open(part, error);
  EXPECT_FALSE(error) << error.message();
  char buffer[8];
  EXPECT_EQ(reader.read_some(buffer, sizeof buffer, error), 5u);
  // Only the writer is closed before the rename. Windows allows renaming a file that is still open
  // only if its holder shared delete access, so this pins how FileReader opens files.
  EXPECT_FALSE(writer.close());
  // A reader still holding the file does not stop the rename into place.
  std::filesystem::rename(part, folder / L"object", error);
  EXPECT_FALSE(error) << error.message();
}

TEST_F(WindowsFiles, OpeningAMissingFileIsNoSuchFile) {
  std::error_code error;
  auto reader = platform::FileReader::open(folder / L"missing", error);
  EXPECT_FALSE(reader.is_open());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  std::string content;
  EXPECT_EQ(platform::read_whole_file(folder / L"missing" / L"deeper", content), std::errc::no_such_file_or_directory);
}

TEST_F(WindowsFiles, NewFileRefusesAnExistingNameAndIsPrivate) {
  const auto path = folder / L"account.json.tmp";
  std::error_code error;
  {
    auto file = platform::NewFile::create(path, error);
    ASSERT_FALSE(error);
    const std::string text = "{\"a\":1}";
    EXPECT_EQ(file.write_some(text.data(), text.size(), error), text.size());
    EXPECT_FALSE(file.flush_to_disk());
    EXPECT_FALSE(file.close());
  }
  EXPECT_EQ(read_file(path), "{\"a\":1}");
  // Creation is exclusive: a taken name gives an error and no open file, and what was there keeps
  // its content.
  auto again = platform::NewFile::create(path, error);
  EXPECT_FALSE(again.is_open());
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_EQ(read_file(path), "{\"a\":1}");

  // READ_CONTROL is the right to read the security descriptor, which is what the privacy check
  // looks at; the content is not needed.
  HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::windows::check_private_to_user(handle));
  CloseHandle(handle);
  EXPECT_FALSE(platform::flush_folder(folder));
}

TEST_F(WindowsFiles, WholeFileRoundTripAndReplacingRename) {
  const auto target = folder / L"instance.port";
  ASSERT_FALSE(platform::write_whole_file(target, "51000"));
  ASSERT_FALSE(platform::write_whole_file(target, "4242"));  // truncated, not appended
  std::string content;
  ASSERT_FALSE(platform::read_whole_file(target, content));
  EXPECT_EQ(content, "4242");
  // The atomic writers rename a finished sibling over the old file.
  ASSERT_FALSE(platform::write_whole_file(folder / L"sibling.tmp", "1234"));
  std::error_code error;
  std::filesystem::rename(folder / L"sibling.tmp", target, error);
  EXPECT_FALSE(error) << error.message();
  // `content` still holds "4242" from the first read, so this also shows that a read replaces the
  // string and does not append to it.
  ASSERT_FALSE(platform::read_whole_file(target, content));
  EXPECT_EQ(content, "1234");
  EXPECT_FALSE(std::filesystem::exists(folder / L"sibling.tmp"));
}

// The one atomic write: the target is replaced whole and the temporary file
// never stays, whichever step fails; a temporary name already taken is left
// alone for the caller to handle.
TEST_F(WindowsFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  const auto target = folder / L"account.json";
  const auto temporary = folder / L".account.json.1.0";
  ASSERT_FALSE(platform::write_whole_file(target, "old"));
  ASSERT_FALSE(platform::write_file_atomically(target, temporary, "new content"));
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(temporary));

  ASSERT_FALSE(platform::write_whole_file(temporary, "a leftover"));
  // The temporary file is created only if its name is free. The failure therefore comes before the
  // target is touched, and the leftover, which may belong to another writer, is not deleted.
  EXPECT_EQ(platform::write_file_atomically(target, temporary, "newer"), std::errc::file_exists);
  EXPECT_EQ(read_file(temporary), "a leftover");
  EXPECT_EQ(read_file(target), "new content");
  std::filesystem::remove(temporary);

  // A folder in the target's place: the rename fails after the write.
  const auto blocked = folder / L"blocked";
  // The folder has content, so no rename can replace it.
  std::filesystem::create_directories(blocked / L"inside");
  // Only that it fails is checked, not with which error. The temporary file has been written by
  // then and must still be cleaned up.
  EXPECT_TRUE(platform::write_file_atomically(blocked, folder / L".blocked.1.0", "x"));
  EXPECT_FALSE(std::filesystem::exists(folder / L".blocked.1.0"));
  EXPECT_TRUE(std::filesystem::is_directory(blocked / L"inside"));
}

TEST_F(WindowsFiles, WholeFileReadStopsPastItsLimit) {
  const auto file = folder / L"selected-game";
  ASSERT_FALSE(platform::write_whole_file(file, "moss"));
  std::string content;
  // The limit itself is allowed: 4 bytes fit a limit of 4, while a limit of 3 gives an error and
  // leaves the string empty, so a caller cannot use half a file by mistake.
  EXPECT_FALSE(platform::read_whole_file(file, content, 4));
  EXPECT_EQ(content, "moss");
  EXPECT_EQ(platform::read_whole_file(file, content, 3), std::errc::file_too_large);
  EXPECT_TRUE(content.empty());
}

TEST_F(WindowsFiles, PathsPastTheClassicLimitWork) {
  std::filesystem::path deep = folder;
  // Six folders of 50 letters, "aaa..." to "fff...", add 51 units each with the separator. That
  // makes 306 units, past the classic limit of 260, while each single name stays well within what
  // a file system takes.
  for (int i = 0; i < 6; ++i) deep /= std::wstring(50, static_cast<wchar_t>(L'a' + i));
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_FALSE(platform::create_data_dir(deep, platform::ExistingDir::any));
  const auto file = deep / L"state.json";
  ASSERT_FALSE(platform::write_whole_file(file, "{}"));
  std::string content;
  ASSERT_FALSE(platform::read_whole_file(file, content));
  EXPECT_EQ(content, "{}");
  EXPECT_TRUE(platform::free_space(deep).has_value());
  // Removal starts at the topmost of the six, so the walk has to go down through the long paths
  // itself.
  EXPECT_FALSE(platform::remove_tree(folder / std::wstring(50, L'a')));
  EXPECT_FALSE(std::filesystem::exists(folder / std::wstring(50, L'a')));
}

TEST_F(WindowsFiles, FreeSpaceOfAnExistingPathOnly) {
  const auto space = platform::free_space(folder);
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  // A missing path gives no value, which a caller can tell apart from a full disk with 0 bytes
  // free.
  EXPECT_FALSE(platform::free_space(folder / L"missing").has_value());
}

}  // namespace
