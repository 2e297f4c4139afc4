#pragma once
// The test's end of the window driver of the local launcher builds
// (tools/local_host/window_driver.cpp): key presses, typing and clicks sent
// to the running launcher's window, and what the window shows read back.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/json.hpp>

namespace e2e {

class WindowClient {
 public:
  explicit WindowClient(std::filesystem::path socket) : socket_(std::move(socket)) {}
  ~WindowClient();
  WindowClient(const WindowClient&) = delete;
  WindowClient& operator=(const WindowClient&) = delete;

  // Sends one command and returns its answer; none when the launcher does
  // not answer (not started yet, or gone).
  std::optional<boost::json::object> send(const std::string& command);
  // send, true when the answer says ok.
  bool ok(const std::string& command);

  // The window state (see the driver); waits up to `limit` for the driver.
  std::optional<boost::json::object> state(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Polls the state until `condition` holds; the last state seen either way.
  bool wait_for(const std::function<bool(const boost::json::object&)>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Saves a screenshot of the main window as build/screenshots/<name>.png.
  bool screenshot(const std::string& name);

  // The last state seen, as text (for failure messages).
  std::string last_state() const { return last_; }

 private:
  bool connect();
  void disconnect();

  std::filesystem::path socket_;
  int fd_ = -1;
  std::string buffer_;
  std::string last_;
};

// Reading a state.
const boost::json::object* main_window(const boost::json::object& state);
// The first visible item of that name in the main window.
const boost::json::object* find_item(const boost::json::object& state, const std::string& name);
std::string item_text(const boost::json::object& state, const std::string& name);
bool has_item(const boost::json::object& state, const std::string& name);
// The focused item's name in the main window.
std::string focused(const boost::json::object& state);
// The open prompts' texts ("text" members).
std::vector<std::string> prompt_texts(const boost::json::object& state);

}  // namespace e2e
