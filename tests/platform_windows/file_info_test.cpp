/*
 * Checks how file attributes and reparse tags become the kinds link, folder and regular file, how
 * Windows file times become Unix times, and how single files and whole trees are removed. The
 * first tests hand made-up facts straight to the conversion functions and touch no disk. The later
 * ones work on real files below the fixture's `folder`. Reading and removing are driven by the
 * same table of tags, so both have to agree on what counts as a link. That matters because a
 * removal that took a link for a folder would empty the link's target.
 */
#include <gtest/gtest.h>

#include "platform/file_info.h"
#include "platform/remove_tree.h"
#include "platform/windows/file_facts.h"
#include "support.h"

namespace {

using platform::windows::FileFacts;
using platform::windows::RemovalKind;
using platform_test::TempFolder;
using platform_test::write_file;

// Windows marks a tag that stands for another named file or folder with the bit 0x20000000. The
// two 0xA... tags have it set; the 0x8... and 0x9... tags do not, so what carries them is still an
// ordinary file or folder.
constexpr DWORD symlink_tag = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr DWORD junction_tag = 0xA0000003;    // IO_REPARSE_TAG_MOUNT_POINT
constexpr DWORD dedup_tag = 0x80000013;       // IO_REPARSE_TAG_DEDUP
constexpr DWORD cloud_tag = 0x9000001A;       // IO_REPARSE_TAG_CLOUD_1
constexpr DWORD app_alias_tag = 0x8000001B;   // IO_REPARSE_TAG_APPEXECLINK

constexpr DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;

// One attributes and tag pair with the answers expected for it. Exactly one of the three flags is
// true in each row: a link to a folder is a link and not also a directory, even with the directory
// attribute set.
struct TagCase {
  const char* name;
  DWORD attributes;
  DWORD tag;
  bool is_link, is_directory, is_regular;
  // Expected from the same pair as the flags, so a row cannot call something a link when it is
  // read and a folder when it is removed.
  RemovalKind removal;
};

const TagCase tag_cases[] = {
    {"plain_file", FILE_ATTRIBUTE_ARCHIVE, 0, false, false, true, RemovalKind::File},
    {"read_only_file", FILE_ATTRIBUTE_READONLY, 0, false, false, true, RemovalKind::File},
    {"plain_folder", dir, 0, false, true, false, RemovalKind::Folder},
    {"file_symlink", reparse, symlink_tag, true, false, false, RemovalKind::Link},
    {"folder_symlink", dir | reparse, symlink_tag, true, false, false, RemovalKind::Link},
    {"junction", dir | reparse, junction_tag, true, false, false, RemovalKind::Link},
    {"deduplicated_file", reparse, dedup_tag, false, false, true, RemovalKind::File},
    {"cloud_folder", dir | reparse, cloud_tag, false, true, false, RemovalKind::Folder},
    {"app_alias", reparse, app_alias_tag, false, false, true, RemovalKind::File},
    // A tag without the reparse attribute is left over data, not a link.
    {"stale_tag", dir, junction_tag, false, true, false, RemovalKind::Folder},
};

class WindowsReparseTags : public testing::TestWithParam<TagCase> {};

TEST_P(WindowsReparseTags, OnlyNameSurrogatesAreLinks) {
  const TagCase& c = GetParam();
  FileFacts facts;
  facts.attributes = c.attributes;
  // on_disk keeps its default here, and the rows that expect a regular file depend on that, since
  // a false on_disk rules it out.
  facts.reparse_tag = c.tag;
  facts.size = 10;
  const platform::FileInfo info = platform::windows::file_info_from(facts);
  EXPECT_EQ(info.is_link, c.is_link);
  EXPECT_EQ(info.is_directory, c.is_directory);
  EXPECT_EQ(info.is_regular, c.is_regular);
  EXPECT_EQ(platform::windows::removal_kind(c.attributes, c.tag), c.removal);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tags, WindowsReparseTags, testing::ValuesIn(tag_cases),
                         [](const testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

// File times count 100 ns ticks from 1601, and 116444736000000000 ticks lie between that and 1970.
// In the second row 17,000,000,123 ticks past 1970 give 1700 seconds with 123 ticks left, which is
// 12,300 ns. Seconds round down, not toward zero: one tick before 1970 is second -1 plus 9,999,999
// ticks, so the nanoseconds never go negative.
TEST(WindowsFileTimes, FileTimeBecomesUnixSecondsAndNanoseconds) {
  struct Case {
    std::uint64_t ticks;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
  };
  const Case cases[] = {
      {116444736000000000ull, 0, 0},
      {116444736000000000ull + 17'000'000'123ull, 1700, 12300},
      {116444736000000000ull - 1, -1, 999'999'900},  // just before 1970
      {0, -11644473600, 0},
  };
  for (const Case& c : cases) {
    // FILETIME holds the low half first; the cast drops the upper 32 bits and the shift brings
    // them down for the second field.
    FILETIME time{static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    platform::windows::unix_time_of(time, seconds, nanoseconds);
    EXPECT_EQ(seconds, c.seconds) << c.ticks;
    EXPECT_EQ(nanoseconds, c.nanoseconds) << c.ticks;
  }
}

TEST(WindowsFileTimes, DevicesAreNotRegularFiles) {
  FileFacts facts;
  facts.on_disk = false;
  EXPECT_FALSE(platform::windows::file_info_from(facts).is_regular);
}

using WindowsFileInfo = TempFolder;

TEST_F(WindowsFileInfo, ReportsKindSizeAndExactModificationTime) {
  const auto file = folder / L"game.exe";
  write_file(file, std::string(1234, 'x'));
  // 2024-03-01 12:00:00.1234567 UTC.
  const std::uint64_t ticks = 116444736000000000ull + 1709294400ull * 10'000'000ull + 1'234'567ull;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The time is set after the content is written, because a later write would move it on. The
  // right to write attributes is enough for SetFileTime.
  HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
  CloseHandle(handle);

  // The path is no link, so both modes must give the same answer.
  for (auto links : {platform::Links::Follow, platform::Links::DoNotFollow}) {
    std::error_code error;
    const auto info = platform::file_info(file, links, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_TRUE(info.is_regular);
    EXPECT_FALSE(info.is_directory);
    EXPECT_FALSE(info.is_link);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(info.modified_seconds, 1709294400);
    EXPECT_EQ(info.modified_nanoseconds, 123'456'700u);
  }
  std::error_code error;
  const auto info = platform::file_info(folder, platform::Links::DoNotFollow, error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(info.is_directory);
  EXPECT_FALSE(info.is_regular);
}

TEST_F(WindowsFileInfo, MissingPathsAreNoSuchFile) {
  std::error_code error;
  platform::file_info(folder / L"missing", platform::Links::Follow, error);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // With the parent missing too, Windows reports "path not found" instead of "file not found";
  // both must arrive as the same error.
  platform::file_info(folder / L"missing" / L"below", platform::Links::DoNotFollow, error);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

using WindowsRemoval = TempFolder;

TEST_F(WindowsRemoval, RemovesATreeWithReadOnlyFilesAndFolders) {
  const auto root = folder / L"versions";
  std::filesystem::create_directories(root / L"1.2" / L"data" / L"empty");
  write_file(root / L"1.2" / L"game.exe", "exe");
  write_file(root / L"1.2" / L"data" / L"locked.pak", "pak");
  // Windows refuses a plain delete of a read-only file or folder, so the removal has to deal with
  // the attribute at both levels.
  SetFileAttributesW((root / L"1.2" / L"data" / L"locked.pak").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root / L"1.2" / L"data").c_str(), FILE_ATTRIBUTE_READONLY);
  for (int i = 0; i < 300; ++i) write_file(root / L"1.2" / (L"many-" + std::to_wstring(i)), "m");
  write_file(folder / L"sibling", "stays");

  // These functions return an error code that is true on failure, so EXPECT_FALSE means that the
  // call succeeded.
  EXPECT_FALSE(platform::remove_tree(root));
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_TRUE(std::filesystem::exists(folder / L"sibling"));
  EXPECT_FALSE(platform::remove_tree(root));  // already gone
}

TEST_F(WindowsRemoval, RemoveFileTakesFilesAndNoFolders) {
  const auto file = folder / L"read-only.part";
  write_file(file, "x");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(platform::remove_file(file));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(platform::remove_file(file));  // missing is fine
  std::filesystem::create_directories(folder / L"dir");
  EXPECT_EQ(platform::remove_file(folder / L"dir"), std::errc::is_a_directory);
  EXPECT_TRUE(std::filesystem::exists(folder / L"dir"));
}

// Wine creates no links, so the walk is shown to leave links alone by having
// it take one real folder for a link: that folder must be removed as itself,
// never entered, so what it holds survives (and its removal fails, since a
// real folder with content cannot go without being emptied).
RemovalKind saves_folder_is_a_link(const std::wstring& path, DWORD attributes, DWORD tag) {
  // The length check keeps the subtraction from wrapping on short paths. The separator is part of
  // the match, so a folder called "MySaves" is not taken for the link.
  if (path.size() >= 6 && path.compare(path.size() - 6, 6, L"\\Saves") == 0) return RemovalKind::Link;
  return platform::windows::removal_kind(attributes, tag);
}

TEST_F(WindowsRemoval, ALinkInsideTheTreeIsNeverEntered) {
  const auto root = folder / L"game";
  std::filesystem::create_directories(root / L"Saves");
  write_file(root / L"Saves" / L"slot1.sav", "precious");
  write_file(root / L"game.exe", "exe");

  // The failure at Saves must reach the caller, yet game.exe beside it must be gone all the same.
  const std::error_code error = platform::windows::remove_tree_classified(root, saves_folder_is_a_link);
  EXPECT_EQ(error, std::errc::directory_not_empty);
  EXPECT_EQ(platform_test::read_file(root / L"Saves" / L"slot1.sav"), "precious");
  EXPECT_FALSE(std::filesystem::exists(root / L"game.exe"));
}

TEST_F(WindowsRemoval, RealLinksAreRemovedAndTheirTargetsStay) {
  SKIP_UNDER_WINE("Wine makes no symbolic links (CreateSymbolicLinkW is a stub)");
  const auto outside = folder / L"Documents";
  std::filesystem::create_directories(outside);
  write_file(outside / L"save.dat", "keep");
  const auto root = folder / L"game";
  std::filesystem::create_directories(root);
  // Without the unprivileged flag, creating a link needs a special right; with it, developer mode
  // is enough. An account with neither skips the test instead of failing it.
  if (!CreateSymbolicLinkW((root / L"Saves").c_str(), outside.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this account may not create symbolic links";
  }
  std::error_code error;
  // The same path is a link when looked at itself and a directory when followed.
  EXPECT_TRUE(platform::file_info(root / L"Saves", platform::Links::DoNotFollow, error).is_link);
  EXPECT_TRUE(platform::file_info(root / L"Saves", platform::Links::Follow, error).is_directory);
  EXPECT_FALSE(platform::remove_tree(root));
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(platform_test::read_file(outside / L"save.dat"), "keep");
}

}  // namespace
