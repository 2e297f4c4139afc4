/*
 * Sends the launcher one line of text per command over a Unix stream socket and reads one line of
 * JSON back. Each command goes through send, which connects on demand and drops the connection on
 * a socket failure, so the next command starts on a fresh one and a client can outlast a launcher
 * restart. The polling calls repeat send until a deadline. The free functions read a state without
 * copying it, so the pointers they return last only as long as that state.
 */
#include "window_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace e2e {

namespace json = boost::json;

WindowClient::~WindowClient() { disconnect(); }

bool WindowClient::connect() {
  if (fd_ >= 0) return true;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_.string();
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // Resets fd_, or the next call would take this unconnected socket for a working one.
    disconnect();
    return false;
  }
  // A recv that gets nothing for 30 seconds fails, so a hung launcher cannot block the test
  // forever.
  timeval limit{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  return true;
}

void WindowClient::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Half an answer from the old connection must not be joined to the first answer of the next.
  buffer_.clear();
}

std::optional<json::object> WindowClient::send(const std::string& command) {
  if (!connect()) return std::nullopt;
  const std::string line = command + "\n";
  // Without MSG_NOSIGNAL, writing to a launcher that has gone would end the test with SIGPIPE.
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    disconnect();
    return std::nullopt;
  }
  while (buffer_.find('\n') == std::string::npos) {
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
    // Zero means the launcher closed the connection, negative an error or the timeout.
    // Disconnecting also keeps a late answer from being read as the next command's.
    if (got <= 0) {
      disconnect();
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t end = buffer_.find('\n');
  const std::string answer = buffer_.substr(0, end);
  // Takes the newline too: for {"ok":true} it is at 11, so 12 bytes go.
  buffer_.erase(0, end + 1);
  boost::system::error_code failed;
  json::value value = json::parse(answer, failed);
  if (failed || !value.is_object()) return std::nullopt;
  return value.as_object();
}

bool WindowClient::ok(const std::string& command) {
  auto answer = send(command);
  if (!answer) return false;
  last_ = json::serialize(*answer);
  const json::value* flag = answer->if_contains("ok");
  return flag && flag->is_bool() && flag->as_bool();
}

std::optional<json::object> WindowClient::state(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (auto answer = send("state")) {
      last_ = json::serialize(*answer);
      return answer;
    }
    // Checked after an attempt, so a limit of zero still asks once.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool WindowClient::wait_for(const std::function<bool(const json::object&)>& condition,
                            std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Zero leaves the waiting to this loop's own deadline.
    auto seen = state(std::chrono::milliseconds(0));
    if (seen && condition(*seen)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool WindowClient::screenshot(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(OLVANE_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  return ok("shot " + (folder / (name + ".png")).string());
}

const json::object* main_window(const json::object& state) {
  const json::value* windows = state.if_contains("windows");
  if (!windows || !windows->is_array() || windows->as_array().empty()) return nullptr;
  return &windows->as_array().front().as_object();
}

const json::object* find_item(const json::object& state, const std::string& name) {
  const json::object* window = main_window(state);
  if (!window) return nullptr;
  for (const json::value& item : window->at("items").as_array()) {
    const json::object& entry = item.as_object();
    // A hidden item is passed over, so a later visible one of the same name is still found.
    if (entry.at("name").as_string() == name && entry.at("visible").as_bool()) return &entry;
  }
  return nullptr;
}

std::string item_text(const json::object& state, const std::string& name) {
  const json::object* item = find_item(state, name);
  if (!item) return {};
  const json::value* text = item->if_contains("text");
  return text && text->is_string() ? std::string(text->as_string()) : std::string();
}

bool has_item(const json::object& state, const std::string& name) { return find_item(state, name) != nullptr; }

std::string focused(const json::object& state) {
  const json::object* window = main_window(state);
  return window ? std::string(window->at("focus").as_string()) : std::string();
}

std::vector<std::string> prompt_texts(const json::object& state) {
  std::vector<std::string> texts;
  for (const json::value& prompt : state.at("prompts").as_array())
    texts.emplace_back(prompt.as_object().at("text").as_string());
  return texts;
}

}  // namespace e2e
