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
#include <optional>
#include <string_view>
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

// This is the first launcher: it holds the lock and its listener runs.
struct FirstLauncher {
  // Keep it open for the whole run; closing it releases the lock.
  platform::LockFile lock;
  // Wake-ups from the listener thread, one per "show".
  ShowReceiver show_rx;
};

// Another launcher holds the lock; it was told to show itself (or did not
// answer, which is logged). The caller ends with exit code 0.
struct OtherLauncher {};

using InstanceClaim = std::variant<FirstLauncher, OtherLauncher>;

// Claims the single-instance lock in data_folder. The error is the failing
// step's system error (opening the lock file, a lock error other than "held",
// the listener, its port, writing instance.port). A listener thread that
// cannot be started is a fatal stop.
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

// The listener thread's body: accepts connections and reads each on a thread
// of its own (up to 64 at once), its first four bytes within its own
// receive_timeout, sending one wake-up for "show". Ends, closing the
// listener, when a "show" finds the show channel closed. Never writes to a
// connection and never logs.
void run_instance_listener(platform::TcpListener listener, ShowSender show_tx,
                           std::chrono::milliseconds receive_timeout);

}  // namespace olvane_launcher
