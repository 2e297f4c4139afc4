#include "launcher/shell/instance.h"

#include <array>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/log/log.h"
#include "launcher/shell/fatal.h"
#include "platform/inherit.h"
#include "platform/whole_file.h"

namespace olvane_launcher {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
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

// Connections read at once. A flood past it closes the one open longest,
// so that the newest connection, which a second launcher fills with its four
// bytes at once, is always read.
constexpr std::size_t max_reading = 256;

// One connection being read: its first four bytes, within the time-out.
struct Reading {
  Reading(tcp::socket given, asio::io_context& io) : socket(std::move(given)), timer(io) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::array<char, 4> message{};
  std::list<std::shared_ptr<Reading>>::iterator place;
  bool done = false;
};

}  // namespace

// Everything below runs on the listener's thread, but for the start (before
// the thread) and the stop (after it has been joined).
struct InstanceListener::State {
  State(ShowSender sender, std::chrono::milliseconds timeout) : show_tx(std::move(sender)), receive_timeout(timeout) {}

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<ShowSender> show_tx;
  std::chrono::milliseconds receive_timeout;
  std::list<std::shared_ptr<Reading>> reading;  // oldest first
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (error) {
        // Out of descriptors, most likely: the connection open longest
        // makes room for the next.
        if (!reading.empty()) finish(*reading.front());
      } else {
        read(std::move(socket));
      }
      accept();
    });
  }

  void read(tcp::socket socket) {
    (void)platform::keep_out_of_children(static_cast<std::intptr_t>(socket.native_handle()));
    if (reading.size() >= max_reading) finish(*reading.front());
    auto connection = std::make_shared<Reading>(std::move(socket), io);
    reading.push_back(connection);
    connection->place = std::prev(reading.end());
    connection->timer.expires_after(receive_timeout);
    connection->timer.async_wait([this, connection](boost::system::error_code error) {
      if (!error) finish(*connection);
    });
    asio::async_read(connection->socket, asio::buffer(connection->message),
                     [this, connection](boost::system::error_code error, std::size_t count) {
                       if (connection->done) return;
                       const bool show = !error && count == connection->message.size() &&
                                         std::string_view(connection->message.data(), count) == wake_up_message;
                       finish(*connection);
                       if (show) wake_up();
                     });
  }

  // Closes one connection; its pending waits end without effect.
  void finish(Reading& connection) {
    if (connection.done) return;
    connection.done = true;
    boost::system::error_code ignored;
    connection.timer.cancel();
    connection.socket.close(ignored);
    reading.erase(connection.place);
  }

  void wake_up() {
    if (show_tx && show_tx->send(Unit{})) return;
    // The UI is gone: nobody will show a window any more.
    close_all();
  }

  // Closes the listener and every connection and drops the sender; the loop
  // then runs out of work and the thread ends.
  void close_all() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    while (!reading.empty()) finish(*reading.front());
    show_tx.reset();
  }
};

InstanceListener::InstanceListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceListener::InstanceListener(InstanceListener&&) noexcept = default;
InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
InstanceListener::~InstanceListener() { stop(); }

void InstanceListener::stop() {
  if (!state_) return;
  State* state = state_.get();
  asio::post(state->io, [state] { state->close_all(); });
  if (state->thread.joinable()) state->thread.join();
  state_.reset();
}

launcher_core::Expected<InstanceListener, std::error_code> InstanceListener::start(
    platform::TcpListener listener, ShowSender show_tx, std::chrono::milliseconds receive_timeout) {
  auto state = std::make_unique<State>(std::move(show_tx), receive_timeout);
  boost::system::error_code error;
  state->acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(listener.native_handle()), error);
  if (error) return unexpected(static_cast<std::error_code>(error));
  (void)listener.release();  // the acceptor closes it from now on
  state->accept();
  State* running = state.get();
  state->thread = std::thread([running] { running->io.run(); });
  return InstanceListener(std::move(state));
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
  std::optional<InstanceListener> served;
  try {
    auto started = InstanceListener::start(std::move(listener), std::move(show.sender), timings.receive_timeout);
    if (!started) return unexpected(IoError::from_system(started.error()));
    served.emplace(std::move(*started));
  } catch (const std::system_error& failure) {
    fatal_stop("the instance listener thread starts", failure.what());
  }
  return InstanceClaim{FirstLauncher{std::move(lock), std::move(show.receiver), std::move(*served)}};
}

}  // namespace olvane_launcher
