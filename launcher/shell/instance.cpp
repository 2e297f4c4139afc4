#include "launcher/shell/instance.h"

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log/log.h"
#include "launcher/shell/fatal.h"
#include "platform/whole_file.h"

namespace olvane_launcher {
namespace {

using launcher_core::unexpected;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One try of the hand-over; false when any step failed.
bool try_handover(const std::filesystem::path& port_file) {
  std::string text;
  if (platform::read_whole_file(port_file, text)) return false;
  const std::optional<std::uint16_t> port = parse_port_text(text);
  if (!port) return false;
  std::error_code error;
  platform::TcpStream stream = platform::TcpStream::connect_loopback(*port, error);
  if (error) return false;
  std::string_view left = wake_up_message;
  while (!left.empty()) {
    const std::size_t sent = stream.write_some(left.data(), left.size(), error);
    if (error == std::errc::interrupted) continue;
    if (error || sent == 0) return false;
    left.remove_prefix(sent);
  }
  return true;
}

// Reads exactly the first four bytes of a connection; false on the end of the
// stream, the time-out or any other read error.
bool read_message(platform::TcpStream& connection, char (&message)[4]) {
  std::size_t have = 0;
  while (have < sizeof message) {
    std::error_code error;
    const std::size_t count = connection.read_some(message + have, sizeof message - have, error);
    if (error == std::errc::interrupted) continue;
    if (error || count == 0) return false;
    have += count;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

void signal_running_launcher(const std::filesystem::path& port_file, const InstanceTimings& timings) {
  for (int attempt = 0; attempt < timings.handover_tries; ++attempt) {
    if (try_handover(port_file)) return;
    std::this_thread::sleep_for(timings.handover_pause);
  }
  launcher_core::log::target("olvane_launcher::instance")->warn("the launcher already running did not answer");
}

namespace {

// What the listener's connection threads share with it.
struct ListenerShared {
  std::atomic<bool> ui_gone{false};
  std::atomic<int> serving{0};
  std::uint16_t port = 0;
};

// One connection: its four bytes, then one wake-up for "show". When the UI is
// gone, marks it and wakes the accept with a connection of its own, so that
// the listener closes.
void serve_connection(platform::TcpStream connection, ShowSender show_tx, std::shared_ptr<ListenerShared> shared,
                      std::chrono::milliseconds receive_timeout) {
  (void)connection.set_receive_timeout(receive_timeout);
  char message[4];
  const bool show = read_message(connection, message) && std::string_view(message, sizeof message) == wake_up_message;
  connection.close();
  if (show && !show_tx.send(Unit{}) && !shared->ui_gone.exchange(true)) {
    std::error_code ignored;
    platform::TcpStream::connect_loopback(shared->port, ignored);
  }
  shared->serving.fetch_sub(1);
}

// Connections served at once; a flood beyond it is closed unread.
constexpr int max_serving = 64;

}  // namespace

void run_instance_listener(platform::TcpListener listener, ShowSender show_tx,
                           std::chrono::milliseconds receive_timeout) {
  auto shared = std::make_shared<ListenerShared>();
  {
    std::error_code error;
    shared->port = listener.local_port(error);
  }
  // Each connection is read on a thread of its own with its own time limit,
  // so that idle local clients cannot hold back a "show".
  for (;;) {
    std::error_code error;
    platform::TcpStream connection = listener.accept(error);
    if (shared->ui_gone.load()) {
      // The UI is gone: nobody will show a window any more.
      connection.close();
      listener.close();
      return;
    }
    if (error) continue;
    if (shared->serving.load() >= max_serving) continue;
    shared->serving.fetch_add(1);
    try {
      std::thread(serve_connection, std::move(connection), show_tx, shared, receive_timeout).detach();
    } catch (const std::system_error&) {
      shared->serving.fetch_sub(1);
    }
  }
}

launcher_core::Expected<InstanceClaim, IoError> claim_instance(const std::filesystem::path& data_folder,
                                                              bool after_update, const InstanceTimings& timings) {
  std::error_code error;
  platform::LockFile lock = platform::LockFile::open(data_folder / instance_lock_name, error);
  if (error) return unexpected(IoError::from_system(error));

  const auto deadline = std::chrono::steady_clock::now() + timings.lock_wait;
  for (;;) {
    const platform::LockFile::TryLock outcome = lock.try_lock(error);
    if (error) return unexpected(IoError::from_system(error));
    if (outcome == platform::LockFile::TryLock::taken) break;
    if (after_update && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(timings.lock_retry);
      continue;
    }
    signal_running_launcher(data_folder / instance_port_name, timings);
    lock.close();
    return InstanceClaim{OtherLauncher{}};
  }

  platform::TcpListener listener = platform::TcpListener::bind_loopback(0, error);
  if (error) return unexpected(IoError::from_system(error));
  const std::uint16_t port = listener.local_port(error);
  if (error) return unexpected(IoError::from_system(error));
  if ((error = platform::write_whole_file(data_folder / instance_port_name, std::to_string(port)))) {
    return unexpected(IoError::from_system(error));
  }

  UiChannel<Unit> show = show_channel();
  try {
    std::thread(run_instance_listener, std::move(listener), std::move(show.sender), timings.receive_timeout).detach();
  } catch (const std::system_error& failure) {
    fatal_stop("the instance listener thread starts", failure.what());
  }
  return InstanceClaim{FirstLauncher{std::move(lock), std::move(show.receiver)}};
}

}  // namespace olvane_launcher
