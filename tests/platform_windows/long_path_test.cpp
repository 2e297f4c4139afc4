// Release paths may be 1,024 UTF-16 units long: every file operation the
// launcher makes works at a path of 1,000 units, far past the classic limit
// of 260.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/file_info.h"
#include "platform/file_ops.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/hard_link.h"
#include "platform/remove_tree.h"
#include "platform/whole_file.h"
#include "platform/windows/win_util.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using WindowsLongPaths = platform_test::TempFolder;

// A folder under `base` whose file `name` has a full path of exactly `units`
// UTF-16 units, in folders of up to 100 units each.
fs::path deep_file(const fs::path& base, const std::wstring& name, std::size_t units) {
  fs::path folder = base / L"long";
  std::size_t length = folder.native().size() + 1 + name.size();
  while (length < units) {
    // Each folder adds its name and a separator.
    const std::size_t room = units - length;
    const std::size_t part = std::min<std::size_t>(100, room - 1);
    folder /= std::wstring(part, L'd');
    length += part + 1;
  }
  return folder / name;
}

TEST_F(WindowsLongPaths, FilesAreMadeMovedCopiedListedAndRemovedAt1000Units) {
  const fs::path file = deep_file(folder, L"game.bin", 1000);
  ASSERT_EQ(file.native().size(), 1000u);
  const fs::path dir = file.parent_path();

  ASSERT_FALSE(platform::create_folders(dir));
  EXPECT_FALSE(platform::create_folders(dir)) << "a folder already there is success";
  bool created = true;
  EXPECT_FALSE(platform::create_folder(dir, created));
  EXPECT_FALSE(created);

  std::error_code error;
  {
    platform::FileWriter writer = platform::FileWriter::open(file, platform::FileWriter::Mode::Truncate, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(writer.write_all("part of a game"));
    ASSERT_FALSE(writer.close());
  }
  const fs::path moved = dir / L"game.bi2";
  const fs::path copied = dir / L"game.bi3";
  ASSERT_FALSE(platform::rename_path(file, moved));
  ASSERT_FALSE(platform::copy_file(moved, copied));
  std::string content;
  ASSERT_FALSE(platform::read_whole_file(copied, content));
  EXPECT_EQ(content, "part of a game");
  const fs::path linked = dir / L"game.bi4";
  ASSERT_FALSE(platform::link_file(copied, linked));
  ASSERT_FALSE(platform::read_whole_file(linked, content));
  EXPECT_EQ(content, "part of a game");
  EXPECT_FALSE(platform::remove_file(linked));
  {
    platform::FileReader reader = platform::FileReader::open(moved, error);
    ASSERT_FALSE(error) << error.message();
    char buffer[64];
    EXPECT_EQ(reader.read_some(buffer, sizeof buffer, error), 14u);
  }
  const platform::FileInfo info = platform::file_info(moved, platform::Links::DoNotFollow, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(info.is_regular);
  EXPECT_EQ(info.size, 14u);

  auto entries = platform::folder_entries(dir, error);
  ASSERT_FALSE(error) << error.message();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{moved, copied}));
  EXPECT_FALSE(platform::keep_folder_private(dir));

  EXPECT_FALSE(platform::remove_file(copied));
  (void)platform::file_info(copied, platform::Links::DoNotFollow, error);
  EXPECT_TRUE(error) << "the copy is gone";
  // A folder of long names renamed as a whole, then removed as a tree.
  const fs::path top = folder / L"long";
  const fs::path renamed = folder / L"long2";
  ASSERT_FALSE(platform::rename_path(top, renamed));
  EXPECT_FALSE(platform::remove_tree(renamed));
  (void)platform::file_info(renamed, platform::Links::DoNotFollow, error);
  EXPECT_TRUE(error) << "the tree is gone";
}

// Wine accepts long paths even without the long form, so the test above
// would pass without it: this pins the form every operation is given.
TEST(WindowsSystemPath, LongPathsTakeTheLongFormAndShortOnesStayAsTheyAre) {
  struct Case {
    std::wstring given;
    std::wstring expected;
  };
  const std::wstring deep(1000, L'd');
  const std::wstring folder_limit(MAX_PATH - 12 - 3, L'f');  // past "C:\"
  const Case cases[] = {
      {L"C:\\games\\moss\\game.bin", L"C:\\games\\moss\\game.bin"},
      {L"C:/games/moss/game.bin", L"C:\\games\\moss\\game.bin"},
      {L"C:\\games\\..\\moss", L"C:\\moss"},
      // Folders are limited to 12 units less than files.
      {L"C:\\" + folder_limit.substr(1), L"C:\\" + folder_limit.substr(1)},
      {L"C:\\" + folder_limit, L"\\\\?\\C:\\" + folder_limit},
      {L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {L"\\\\?\\C:\\games", L"\\\\?\\C:\\games"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::windows::system_path(c.given), c.expected) << std::string(c.given.begin(), c.given.end());
  }
}

}  // namespace
