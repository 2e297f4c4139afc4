/*
 * Tests the reading of the level filter and the style word, then the records a configured logger
 * really writes. The first tests call the parsers directly. The later ones go through logged(),
 * which points the global logger at a temporary file, writes three records of different level and
 * target, and returns the text. Because that logger is shared by the process, the helper sets it
 * back before closing the file.
 */
#include "launcher/shell/logging.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/log/log.h"

namespace {

using launcher_core::log::parse_level_filter;
using spdlog::level::level_enum;

TEST(LogFilter, LevelsPerTargetPrefix) {
  struct Case {
    const char* filter;
    const char* target;
    level_enum expected;
  };
  // A bare word sets the level for targets that no entry matches, and info applies without one. An
  // entry matches its target and what follows after "::", so olvane_launcherx is not under
  // olvane_launcher. Where two entries match, as for olvane_launcher::ui, the longer one decides.
  const Case cases[] = {
      {"", "olvane_launcher", level_enum::info},
      {"warn", "olvane_launcher", level_enum::warn},
      {"WARN", "launcher_core::store", level_enum::warn},
      {"warning", "olvane_launcher", level_enum::warn},
      {"off", "olvane_launcher", level_enum::off},
      {"olvane_launcher=debug", "olvane_launcher::account", level_enum::debug},
      {"olvane_launcher=debug", "olvane_launcherx", level_enum::info},
      {"olvane_launcher=debug", "launcher_core::store", level_enum::info},
      {"error, olvane_launcher = trace , olvane_launcher::ui=warn", "olvane_launcher::ui", level_enum::warn},
      {"error,olvane_launcher=trace,olvane_launcher::ui=warn", "olvane_launcher::instance", level_enum::trace},
      {"error,olvane_launcher=trace,olvane_launcher::ui=warn", "launcher_core::store", level_enum::err},
      // Words that do not read never silence logging.
      {"debgu", "olvane_launcher", level_enum::info},
      {"olvane_launcher=loud", "olvane_launcher", level_enum::info},
      {"=debug,,", "olvane_launcher", level_enum::info},
      {"debgu,warn", "olvane_launcher", level_enum::warn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_level_filter(c.filter).level_for(c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, SkippedWordsAreKept) {
  const auto filter = parse_level_filter("debgu, warn, x=loud");
  // Skipped entries are kept whole, in order and without the blanks around them; "warn" was
  // understood and is not among them.
  EXPECT_EQ(filter.ignored, (std::vector<std::string>{"debgu", "x=loud"}));
  EXPECT_TRUE(parse_level_filter("info,olvane_launcher=debug").ignored.empty());
}

TEST(LogStyle, OnlyTheExactWordsCount) {
  using olvane_launcher::LogStyle;
  using olvane_launcher::parse_log_style;
  EXPECT_EQ(parse_log_style("always"), LogStyle::always);
  EXPECT_EQ(parse_log_style("never"), LogStyle::never);
  // Other spellings fall back to automatic instead of failing.
  EXPECT_EQ(parse_log_style("Always"), LogStyle::automatic);
  EXPECT_EQ(parse_log_style("NEVER"), LogStyle::automatic);
  EXPECT_EQ(parse_log_style(""), LogStyle::automatic);
  EXPECT_EQ(parse_log_style(std::nullopt), LogStyle::automatic);
}

// Everything the logger wrote to a file with the given filter and style.
std::string logged(const char* filter, olvane_launcher::LogStyle style) {
  std::FILE* file = std::tmpfile();
  // A null filter is passed as no value, which is a different input from an empty string.
  olvane_launcher::set_up_logging(filter ? std::optional<std::string_view>(filter) : std::nullopt, style, file);
  launcher_core::log::target("olvane_launcher")->info("first {}", 1);
  launcher_core::log::target("olvane_launcher::instance")->warn("second");
  launcher_core::log::target("launcher_core::store")->debug("third");
  std::fflush(file);
  // A stream that was written to must be repositioned before it can be read.
  std::rewind(file);
  std::string text;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  // Back to a quiet logger that owns no file.
  olvane_launcher::set_up_logging("off", olvane_launcher::LogStyle::never, stderr);
  // Has to follow the switch above, or the logger would keep a closed stream.
  std::fclose(file);
  return text;
}

TEST(Logging, RecordsCarryLevelTargetAndMessage) {
  const std::string text = logged(nullptr, olvane_launcher::LogStyle::never);
  EXPECT_NE(text.find(" info olvane_launcher] first 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" warning olvane_launcher::instance] second\n"), std::string::npos) << text;
  // The third record is at debug level, below the info default.
  EXPECT_EQ(text.find("third"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // The time stamp is UTC with milliseconds.
  EXPECT_EQ(text[0], '[');
  // The bracket is at index 0 and a date and time with milliseconds, as in
  // 2026-01-02T03:04:05.678, takes the 23 characters at 1 to 23, so the Z lands at 24.
  EXPECT_EQ(text.find('Z'), 24u) << text;
}

TEST(Logging, FilterAndColour) {
  using olvane_launcher::LogStyle;
  EXPECT_EQ(logged("warn", LogStyle::never).find("first"), std::string::npos);
  EXPECT_NE(logged("launcher_core=debug", LogStyle::never).find("third"), std::string::npos);
  // This style writes colour codes even into a file.
  EXPECT_NE(logged(nullptr, LogStyle::always).find('\x1b'), std::string::npos);
  // Automatic: a file is no terminal.
  EXPECT_EQ(logged(nullptr, LogStyle::automatic).find('\x1b'), std::string::npos);
}

}  // namespace
