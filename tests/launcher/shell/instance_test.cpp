/*
 * Checks how launchers sharing a data folder settle which of them is first: claim_instance either
 * takes a lock file and publishes a loopback port, or finds the lock held and sends "show" to the
 * port it reads. The Instance tests make their claims inside one process, with the short waits of
 * quick(). The Listener fixture leaves the files out and feeds raw bytes to an InstanceListener,
 * whose wake-ups arrive through a ShowReceiver. A successful wait_for_message takes one wake-up
 * out, so tests count wake-ups by calling it again.
 */
#include "launcher/shell/instance.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/log/log.h"
#include "platform/file_lock.h"
#include "platform/loopback.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace olvane_launcher;

using TempFolder = test_support::TempDir;
using test_support::file_or_empty;


// Collects log records for the test's life.
class CapturedLog {
 public:
  // The sink keeps a reference to stream_, not a copy, so this object must outlive every record
  // written through it. The pattern drops the time and leaves level, logger name and message,
  // which lets a test compare whole lines.
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("%l %n: %v");
    launcher_core::log::configure({sink}, [](std::string_view) { return spdlog::level::trace; });
  }
  // The destructor body runs before stream_ is destroyed, so the log gets its empty sink list
  // while the stream still exists.
  ~CapturedLog() { launcher_core::log::configure({}, [](std::string_view) { return spdlog::level::off; }); }
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
};

// Short waits, so that the tests of giving up do not take seconds.
InstanceTimings quick() {
  InstanceTimings timings;
  timings.lock_wait = 300ms;
  timings.lock_retry = 10ms;
  timings.handover_tries = 3;
  timings.handover_pause = 10ms;
  timings.receive_timeout = 200ms;
  return timings;
}

// Waits (up to a few seconds, not a timed assertion) for one message.
bool wait_for_message(ShowReceiver& receiver, std::chrono::milliseconds limit = 3s) {
  // Polls until the deadline. A true result has taken one message out of the channel, so a second
  // call needs a second message. With a short limit it serves to show that nothing more arrives.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (receiver.try_receive()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Sends the bytes to the port and closes.
void send_bytes(std::uint16_t port, std::string_view bytes) {
  std::error_code error;
  platform::TcpStream stream = platform::TcpStream::connect_loopback(port, error);
  ASSERT_FALSE(error) << error.message();
  stream.write_some(bytes.data(), bytes.size(), error);
  ASSERT_FALSE(error);
}

// The folder must hold a valid port file, since the parsed optional is dereferenced without a
// check.
std::uint16_t port_in(const fs::path& folder) { return *parse_port_text(file_or_empty(folder / instance_port_name)); }

TEST(Instance, PortText) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // Blanks around the number and a single plus are accepted, as are leading zeros: "00080" is 80.
  // 65535 is the largest value taken; 65536 and the 20-digit number give nullopt rather than a
  // wrapped value.
  const Case cases[] = {
      {"53127", 53127},  {"+53127\n", 53127}, {" \t53127\r\n", 53127}, {"0", 0},
      {"65535", 65535},  {"00080", 80},       {"", std::nullopt},      {"  ", std::nullopt},
      {"+", std::nullopt}, {"53127a", std::nullopt}, {"-1", std::nullopt}, {"65536", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"53 127", std::nullopt}, {"++1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_port_text(c.text), c.port) << '"' << c.text << '"';
}

TEST(Instance, FirstClaimHoldsTheLockAndListens) {
  TempFolder data;
  auto claim = claim_instance(data.path(), false, quick());
  ASSERT_TRUE(claim) << claim.error().message;
  auto* first = std::get_if<FirstLauncher>(&*claim);
  ASSERT_NE(first, nullptr);

  EXPECT_EQ(fs::file_size(data.path() / instance_lock_name), 0u);
  const std::string port_text = file_or_empty(data.path() / instance_port_name);
  EXPECT_EQ(port_text.find_first_not_of("0123456789"), std::string::npos) << port_text;
  EXPECT_NE(port_text[0], '0');

  // The lock is really held.
  std::error_code error;
  platform::LockFile other = platform::LockFile::open(data.path() / instance_lock_name, error);
  // The second handle belongs to the same process, so the lock has to conflict between open
  // handles; a classic POSIX fcntl lock would let this through.
  EXPECT_EQ(other.try_lock(error), platform::LockFile::TryLock::held_elsewhere);

  // And the listener answers "show" with a wake-up.
  send_bytes(port_in(data.path()), "show");
  EXPECT_TRUE(wait_for_message(first->show_rx));
}

TEST(Instance, SecondClaimHandsOverAndLeavesTheFilesAlone) {
  TempFolder data;
  auto first_claim = claim_instance(data.path(), false, quick());
  ASSERT_TRUE(first_claim);
  auto& first = std::get<FirstLauncher>(*first_claim);
  const std::string port_text = file_or_empty(data.path() / instance_port_name);

  CapturedLog log;
  auto second = claim_instance(data.path(), false, quick());
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<OtherLauncher>(*second));
  EXPECT_TRUE(wait_for_message(first.show_rx));
  EXPECT_EQ(file_or_empty(data.path() / instance_port_name), port_text);
  EXPECT_EQ(log.text(), "") << "a hand-over that got through logs nothing";

  // Once the first launcher has gone, the next claim is the first again.
  first.lock.close();
  auto third = claim_instance(data.path(), false, quick());
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<FirstLauncher>(*third));
  EXPECT_NE(file_or_empty(data.path() / instance_port_name), port_text);
}

TEST(Instance, UnansweredHandOverWarnsAfterEveryTry) {
  TempFolder data;
  std::error_code error;
  platform::LockFile holder = platform::LockFile::open(data.path() / instance_lock_name, error);
  ASSERT_EQ(holder.try_lock(error), platform::LockFile::TryLock::taken);

  // A port that stays bound and never answers.
  const int dead_port = test_support::closed_port();

  const char* port_files[] = {nullptr, "", "+70000", "12ab"};
  for (const char* content : port_files) {
    fs::remove(data.path() / instance_port_name);
    if (content != nullptr) std::ofstream(data.path() / instance_port_name) << content;
    CapturedLog log;
    auto claim = claim_instance(data.path(), false, quick());
    ASSERT_TRUE(claim);
    EXPECT_TRUE(std::holds_alternative<OtherLauncher>(*claim));
    // The comparison covers the whole log: quick() allows three tries, yet just one warning may
    // appear.
    EXPECT_EQ(log.text(), "warning olvane_launcher::instance: the launcher already running did not answer\n")
        << (content ? content : "(no file)");
  }
  std::ofstream(data.path() / instance_port_name) << dead_port;
  CapturedLog log;
  signal_running_launcher(data.path() / instance_port_name, quick());
  EXPECT_NE(log.text().find("did not answer"), std::string::npos);
}

TEST(Instance, AfterUpdateWaitsForTheLockThenTakesIt) {
  TempFolder data;
  std::error_code error;
  platform::LockFile holder = platform::LockFile::open(data.path() / instance_lock_name, error);
  ASSERT_EQ(holder.try_lock(error), platform::LockFile::TryLock::taken);

  InstanceTimings timings = quick();
  // Far longer than the 150ms hold, so a slow machine does not turn this into the giving-up case.
  timings.lock_wait = 30s;
  std::thread release([&holder] {
    std::this_thread::sleep_for(150ms);
    holder.close();
  });
  auto claim = claim_instance(data.path(), true, timings);
  // Joined before the assertions, because an early return with a joinable std::thread would
  // terminate the program.
  release.join();
  ASSERT_TRUE(claim);
  EXPECT_TRUE(std::holds_alternative<FirstLauncher>(*claim));
}

TEST(Instance, AfterUpdateGivesUpAtTheDeadlineAndHandsOver) {
  TempFolder data;
  auto first_claim = claim_instance(data.path(), false, quick());
  ASSERT_TRUE(first_claim);
  auto claim = claim_instance(data.path(), true, quick());
  ASSERT_TRUE(claim);
  EXPECT_TRUE(std::holds_alternative<OtherLauncher>(*claim));
  EXPECT_TRUE(wait_for_message(std::get<FirstLauncher>(*first_claim).show_rx));
}

TEST(Instance, MissingDataFolderIsAnError) {
  TempFolder data;
  auto claim = claim_instance(data.path() / "missing", false, quick());
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().code, std::errc::no_such_file_or_directory);
}

class Listener : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds receive_timeout) {
    // A test may call start again: the old listener goes before receiver_ is replaced, the same
    // order in which the members are destroyed.
    listener_.reset();
    std::error_code error;
    platform::TcpListener listener = platform::TcpListener::bind_loopback(0, error);
    ASSERT_FALSE(error);
    // Port 0 lets the system choose a free port, which has to be read before the listener is moved
    // away.
    port_ = listener.local_port(error);
    UiChannel<Unit> channel = show_channel();
    receiver_.emplace(std::move(channel.receiver));
    auto started = InstanceListener::start(std::move(listener), std::move(channel.sender), receive_timeout);
    ASSERT_TRUE(started) << started.error().message();
    listener_.emplace(std::move(*started));
  }
  void SetUp() override { start(300ms); }

  std::uint16_t port_ = 0;
  std::optional<ShowReceiver> receiver_;
  // Goes first: its thread is joined before the receiver goes.
  std::optional<InstanceListener> listener_;
};

TEST_F(Listener, OnlyTheFirstFourBytesCount) {
  struct Case {
    std::string_view bytes;
    bool wakes;
  };
  const Case cases[] = {
      {"show", true}, {"showme please", true}, {"SHOW", false}, {"sho", false}, {"", false}, {"xshow", false},
  };
  for (const Case& c : cases) {
    // A waking case leaves two messages and any other case one. The first wait takes one, so the
    // second finds a message exactly when the case woke; the order of arrival between the two
    // connections does not matter.
    send_bytes(port_, c.bytes);
    // A marker after each case, which wakes in any case.
    send_bytes(port_, "show");
    ASSERT_TRUE(wait_for_message(*receiver_)) << c.bytes;
    EXPECT_EQ(wait_for_message(*receiver_, c.wakes ? 3s : 50ms), c.wakes) << c.bytes;
  }
}

TEST_F(Listener, SilentClientIsDroppedAfterTheTimeOut) {
  std::error_code error;
  platform::TcpStream silent = platform::TcpStream::connect_loopback(port_, error);
  silent.write_some("sh", 2, error);
  send_bytes(port_, "show");
  EXPECT_TRUE(wait_for_message(*receiver_, 5s));
  EXPECT_FALSE(receiver_->try_receive());
  // The silent client's connection was closed by the listener.
  char byte;
  EXPECT_EQ(silent.read_some(&byte, 1, error), 0u);
}

// Idle local clients do not hold a "show" back: every connection is read at
// once, each within its own time limit (an hour here, so that only serving them
// side by side lets the "show" through).
TEST_F(Listener, IdleClientsDoNotDelayAShow) {
  start(1h);
  std::vector<platform::TcpStream> idle;
  for (int i = 0; i < 30; ++i) {
    std::error_code error;
    idle.push_back(platform::TcpStream::connect_loopback(port_, error));
    ASSERT_FALSE(error);
  }
  send_bytes(port_, "show");
  EXPECT_TRUE(wait_for_message(*receiver_, 20s));
  for (auto& stream : idle) stream.close();
}

TEST_F(Listener, EndsWhenTheUiIsGone) {
  // The "show" that follows gives the listener a wake-up it can no longer deliver.
  receiver_.reset();
  send_bytes(port_, "show");
  // The listening socket closes with the thread.
  std::error_code error;
  // Up to 300 tries 10ms apart give the thread time to end. If every connection succeeds, error
  // stays clear and the check below fails.
  for (int i = 0; i < 300; ++i) {
    platform::TcpStream stream = platform::TcpStream::connect_loopback(port_, error);
    if (error) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(error, std::errc::connection_refused);
}

}  // namespace
