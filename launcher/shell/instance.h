#pragma once
// One launcher per user. The first launcher holds an exclusive lock on
// `instance.lock` in the data folder for its whole run and listens on a
// loopback port that it writes to `instance.port`; a later launcher that
// finds the lock held connects to that port, sends the four bytes "show" and
// exits, and the running launcher brings its window forward. A launcher
// started with --after-update waits for its predecessor to let go instead.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/common/expected.h"
#include "launcher/shell/io_error.h"
#include "launcher/shell/ui_channels.h"
#include "platform/file_lock.h"
#include "platform/loopback.h"

namespace olvane_launcher {

inline constexpr char instance_lock_name[] = "instance.lock";
inline constexpr char instance_port_name[] = "instance.port";
// The whole wake-up protocol: these four bytes, then the client closes.
inline constexpr std::string_view wake_up_message = "show";

// The waits of the claim; tests shorten them.
struct InstanceTimings {
  // With --after-update: how long to retry a held lock, and how often.
  std::chrono::milliseconds lock_wait{30'000};
  std::chrono::milliseconds lock_retry{100};
  // Hand-over to the running launcher: tries, and the pause after each failed one.
  int handover_tries = 20;
  std::chrono::milliseconds handover_pause{100};
  // How long the listener waits for a client's four bytes.
  std::chrono::milliseconds receive_timeout{1'000};
};

// The listener of the first launcher and the thread that serves it, owned:
// dropping it closes the listening socket and every connection, and joins
// the thread. One event loop on that thread accepts every connection and
// reads each one's first four bytes within the receive time-out, sending one
// wake-up for "show"; idle clients, however many and however fast they come
// back, never keep a new connection from being read (past 256 being read,
// the one open longest is closed for the newest). The loop ends by itself,
// closing the listener, when a "show" finds the show channel closed. It never
// writes to a connection and never logs.
class InstanceListener {
 public:
  // Takes the listener over and starts the thread. Fails with the system's
  // error when the event loop cannot take the socket; throws
  // std::system_error when the thread cannot be started.
  static launcher_core::Expected<InstanceListener, std::error_code> start(platform::TcpListener listener,
                                                                          ShowSender show_tx,
                                                                          std::chrono::milliseconds receive_timeout);

  InstanceListener(InstanceListener&&) noexcept;
  InstanceListener& operator=(InstanceListener&&) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  struct State;

 private:
  explicit InstanceListener(std::unique_ptr<State> state);
  void stop();
  std::unique_ptr<State> state_;
};

// This is the first launcher: it holds the lock and its listener runs.
struct FirstLauncher {
  // Keep it open for the whole run; closing it releases the lock.
  platform::LockFile lock;
  // Wake-ups from the listener thread, one per "show".
  ShowReceiver show_rx;
  // Lives as long as this: its thread is joined when it goes.
  InstanceListener listener;
};

// Another launcher holds the lock; it was told to show itself (or did not
// answer, which is logged). The caller ends with exit code 0.
struct OtherLauncher {};

using InstanceClaim = std::variant<FirstLauncher, OtherLauncher>;

// Claims the single-instance lock in data_folder. The error is the failing
// step's system error (opening the lock file, a lock error other than "held",
// the listener, its port, writing instance.port, the listener's event loop
// taking the socket). A listener thread that cannot be started is a fatal
// stop.
launcher_core::Expected<InstanceClaim, IoError> claim_instance(const std::filesystem::path& data_folder,
                                                              bool after_update,
                                                              const InstanceTimings& timings = {});

// Tells the launcher whose port is in port_file to show itself: up to
// `handover_tries` tries, a pause after each failed one. After the last, logs
// Warn "the launcher already running did not answer" under
// olvane_launcher::instance. A hand-over that got through logs nothing.
void signal_running_launcher(const std::filesystem::path& port_file, const InstanceTimings& timings = {});

// The port in the text of instance.port: white space at both ends, then an
// optional "+" and decimal digits up to 65535, nothing else.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

}  // namespace olvane_launcher
