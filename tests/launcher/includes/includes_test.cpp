// The launcher's include graph, read from its sources.
//
// Folders: a folder of launcher/ that includes another sits above it; an
// include back from the lower folder up (directly or through others) makes a
// circle of folders, and core/ and platform/ never include launcher/ at all.
// Files: x.h and x.cpp are one unit; no unit includes, through any chain, a
// unit that includes it back. One pattern is left out: the library's record
// header holds the types its flows' headers declare (a job, a cover, the
// refresh slot, a running mark) while the flows' bodies work on the record,
// so library.h includes those headers and their .cpp files include it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

using Graph = std::map<std::string, std::set<std::string>>;

const fs::path source_root{OLVANE_SOURCE_DIR};

// Every quoted include of a file, as written ("launcher/ui_kit/focus.h").
std::vector<std::string> quoted_includes(const fs::path& file) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> includes;
  std::ifstream in(file);
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, include_line)) includes.push_back(match[1]);
  }
  return includes;
}

// The sources of `top` (relative to the repository) by their repository path.
std::vector<std::string> sources_under(const std::string& top) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(source_root / top)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp")) {
      files.push_back(fs::relative(entry.path(), source_root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// "launcher/views/library_view.h" -> "launcher/views".
std::string launcher_folder(const std::string& path) {
  const auto second = path.find('/', std::string("launcher/").size());
  return second == std::string::npos ? "launcher" : path.substr(0, second);
}

std::string unit_of(const std::string& path) { return fs::path(path).replace_extension().generic_string(); }

// The record header's includes of its flows' headers (see the top).
bool record_holds_flow_types(const std::string& file, const std::string& include) {
  return file == "launcher/library/library.h" && include.starts_with("launcher/library/");
}

// One circle of the graph as "a -> b -> a", or empty when it has none.
std::string find_circle(const Graph& graph) {
  enum class Mark { Open, Done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::string circle;
  auto visit = [&](auto& self, const std::string& node) -> bool {
    marks[node] = Mark::Open;
    path.push_back(node);
    if (auto edges = graph.find(node); edges != graph.end()) {
      for (const std::string& next : edges->second) {
        auto mark = marks.find(next);
        if (mark == marks.end()) {
          if (self(self, next)) return true;
        } else if (mark->second == Mark::Open) {
          auto from = std::find(path.begin(), path.end(), next);
          for (auto at = from; at != path.end(); ++at) circle += *at + " -> ";
          circle += next;
          return true;
        }
      }
    }
    path.pop_back();
    marks[node] = Mark::Done;
    return false;
  };
  for (const auto& [node, edges] : graph) {
    if (!marks.contains(node) && visit(visit, node)) return circle;
  }
  return {};
}

TEST(LauncherIncludes, FoldersSitOnFloorsWithNoIncludeBackUp) {
  Graph folders;
  for (const std::string& file : sources_under("launcher")) {
    const std::string from = launcher_folder(file);
    folders[from];
    for (const std::string& include : quoted_includes(source_root / file)) {
      if (!include.starts_with("launcher/")) continue;
      const std::string to = launcher_folder(include);
      if (to != from) folders[from].insert(to);
    }
  }
  EXPECT_GT(folders.size(), 5u) << "the launcher's folders were not found under " << source_root;
  EXPECT_EQ(find_circle(folders), "");
}

TEST(LauncherIncludes, CoreAndPlatformNeverIncludeTheLauncher) {
  for (const std::string top : {"core", "platform"}) {
    for (const std::string& file : sources_under(top)) {
      for (const std::string& include : quoted_includes(source_root / file)) {
        EXPECT_FALSE(include.starts_with("launcher/")) << file << " includes " << include;
      }
    }
  }
}

TEST(LauncherIncludes, NoTwoFilesIncludeEachOther) {
  Graph units;
  for (const std::string& file : sources_under("launcher")) {
    const std::string from = unit_of(file);
    units[from];
    for (const std::string& include : quoted_includes(source_root / file)) {
      if (!include.starts_with("launcher/") || record_holds_flow_types(file, include)) continue;
      const std::string to = unit_of(include);
      if (to != from) units[from].insert(to);
    }
  }
  EXPECT_EQ(find_circle(units), "");
}

}  // namespace
