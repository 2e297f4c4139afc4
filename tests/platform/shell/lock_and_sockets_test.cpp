/*
 * Exercises the file lock and the loopback TCP wrappers on real files and sockets. The socket
 * tests bind port 0, read back the port the system chose and connect to it from the same process.
 * One test joins both halves: it starts a child, closes the parent's handles and shows that
 * nothing in the child keeps the lock or the port alive. Results come back through an error_code
 * that the steps of a test share, so each check belongs right after its call.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "platform/loopback.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using TempFolder = test_support::TempDir;

// A child process that runs `sleep` (through exec, so close-on-exec applies)
// until the object goes.
class SleepingChild {
 public:
  SleepingChild() {
    pid_ = ::fork();
    // Code after execl runs only if it fails. _exit then ends the child without running the test
    // program's exit handlers or flushing its copied buffers.
    if (pid_ == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SleepingChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

TEST(LockFile, SecondHandleSeesTheLockHeldUntilTheFirstCloses) {
  TempFolder temp;
  const fs::path path = temp.path() / "instance.lock";
  std::error_code error;
  platform::LockFile first = platform::LockFile::open(path, error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(first.try_lock(error), platform::LockFile::TryLock::taken);
  ASSERT_FALSE(error);

  platform::LockFile second = platform::LockFile::open(path, error);
  ASSERT_FALSE(error);
  // Both handles are in one process, so the lock has to belong to the handle; POSIX fcntl record
  // locks would let the second one in. A lock held elsewhere is an outcome and leaves the error
  // clear.
  EXPECT_EQ(second.try_lock(error), platform::LockFile::TryLock::held_elsewhere);
  EXPECT_FALSE(error);

  first.close();
  EXPECT_EQ(second.try_lock(error), platform::LockFile::TryLock::taken);
  EXPECT_FALSE(error);
}

TEST(LockFile, OpeningNeverTruncates) {
  TempFolder temp;
  const fs::path path = temp.path() / "instance.lock";
  // The temporary stream closes at the end of this statement, so the four bytes are in the file
  // before the lock opens it.
  std::ofstream(path) << "keep";
  std::error_code error;
  platform::LockFile lock = platform::LockFile::open(path, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(fs::file_size(path), 4u);
}

TEST(LockFile, MissingFolderIsAnError) {
  TempFolder temp;
  std::error_code error;
  platform::LockFile lock = platform::LockFile::open(temp.path() / "missing" / "instance.lock", error);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(lock.is_open());
}

TEST(Handles, ChildProcessesInheritNeitherTheLockNorTheListener) {
  TempFolder temp;
  const fs::path path = temp.path() / "instance.lock";
  std::error_code error;
  platform::LockFile lock = platform::LockFile::open(path, error);
  ASSERT_EQ(lock.try_lock(error), platform::LockFile::TryLock::taken);
  platform::TcpListener listener = platform::TcpListener::bind_loopback(0, error);
  ASSERT_FALSE(error);
  // Read now, since the number is still needed after the listener is closed.
  const std::uint16_t port = listener.local_port(error);

  SleepingChild child;
  std::this_thread::sleep_for(100ms);  // let it reach exec
  lock.close();
  listener.close();

  // Had the child inherited the handles, the lock would still be held and
  // the port would still accept.
  platform::LockFile again = platform::LockFile::open(path, error);
  EXPECT_EQ(again.try_lock(error), platform::LockFile::TryLock::taken);
  platform::TcpStream stream = platform::TcpStream::connect_loopback(port, error);
  EXPECT_EQ(error, std::errc::connection_refused);
}

TEST(Loopback, ConnectSendReceive) {
  std::error_code error;
  platform::TcpListener listener = platform::TcpListener::bind_loopback(0, error);
  ASSERT_FALSE(error);
  const std::uint16_t port = listener.local_port(error);
  ASSERT_FALSE(error);
  EXPECT_NE(port, 0);

  // The system completes the connection from the listener's queue before accept is called, so one
  // thread can play both ends.
  platform::TcpStream client = platform::TcpStream::connect_loopback(port, error);
  ASSERT_FALSE(error);
  platform::TcpStream server = listener.accept(error);
  ASSERT_FALSE(error);
  EXPECT_EQ(client.write_some("show", 4, error), 4u);
  char buffer[8];
  EXPECT_EQ(server.read_some(buffer, sizeof buffer, error), 4u);
  EXPECT_EQ(std::string(buffer, 4), "show");
  client.close();
  // Zero bytes with no error means the peer closed in good order. A time-out also returns zero but
  // sets the error.
  EXPECT_EQ(server.read_some(buffer, sizeof buffer, error), 0u);
  EXPECT_FALSE(error);
  // Sending to a closed peer fails without killing the process.
  for (int i = 0; i < 3 && !error; ++i) server.write_some("xxxx", 4, error);
  // The first send can still succeed, because the peer's reset comes only in answer to it; hence
  // up to three tries.
  EXPECT_TRUE(error);
}

TEST(Loopback, ReceiveTimeOut) {
  std::error_code error;
  platform::TcpListener listener = platform::TcpListener::bind_loopback(0, error);
  platform::TcpStream client = platform::TcpStream::connect_loopback(listener.local_port(error), error);
  platform::TcpStream server = listener.accept(error);
  ASSERT_FALSE(server.set_receive_timeout(50ms));
  char buffer[4];
  EXPECT_EQ(server.read_some(buffer, sizeof buffer, error), 0u);
  EXPECT_EQ(error, std::errc::timed_out);
}

}  // namespace
