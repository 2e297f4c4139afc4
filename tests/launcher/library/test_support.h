#pragma once
// Helpers shared by the library tests: a run time, a log capture, temporary
// folders and the fake game program.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/log/log.h"
#include "tests/support/support.h"

namespace library_test {

namespace fs = std::filesystem;

// Captures every log record as "target|level|message".
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    launcher_core::log::configure({sink_}, [](std::string_view) { return spdlog::level::trace; });
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  std::vector<std::string> matching(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& line : lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string line = std::string(msg.logger_name.data(), msg.logger_name.size()) + "|" +
                         std::string(spdlog::level::to_string_view(msg.level).data(),
                                     spdlog::level::to_string_view(msg.level).size()) +
                         "|" + std::string(msg.payload.data(), msg.payload.size());
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::move(line));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

// A fresh folder under the system's temporary folder, with a space in its
// name, removed at the end.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("olvane library " + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Waits (polling) until pred holds or about 30 s have passed; the tests
// assert on the outcome, never on the time it took.
template <class Pred>
bool eventually(Pred pred) {
  return test_support::eventually(std::move(pred), std::chrono::seconds(30));
}

// The key/value lines the fake game wrote; "arg" lines in order.
struct GameRecord {
  std::vector<std::string> args;
  std::map<std::string, std::string> values;
};

inline GameRecord read_record(const fs::path& path) {
  GameRecord record;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (key == "arg")
      record.args.push_back(value);
    else
      record.values[key] = value;
  }
  return record;
}

}  // namespace library_test
