/*
 * Works on the real file system, real child processes and real loopback sockets rather than on
 * mocks. Programs are started through one internal spawn(): run_command() waits for the child at
 * once, while ChildProcess keeps its pid until running() or stop() has reaped it. The two port
 * functions share bound_loopback_socket() and differ only in whether the socket is closed
 * afterwards.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <openssl/evp.h>

extern char** environ;

namespace test_support {

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp() replaces the six X's in place, so it needs a writable string, and path_ can be set
  // only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a folder that cannot be removed is ignored; a filesystem exception leaving
  // the destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open too: writing to a stream that did not open leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string file_or_empty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // When the file did not open, no characters are inserted and only the state of `text` changes,
  // so the result is an empty string.
  text << in.rdbuf();
  return text.str();
}

// The standard fixes the output of mt19937, so the same seed gives the same bytes on every
// platform, and a shorter pattern is the start of a longer one.
std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

std::string sha256_of(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    // The high half comes first: the byte 0xa7 becomes "a7".
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

namespace {

// Returns without waiting, so the caller has to reap the pid.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output, bool own_group = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = output.empty() ? std::string("/dev/null") : output.string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added: output is opened first, then error is made a
  // copy of it. Both share one open file, and O_APPEND adds to what an earlier run left there.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The child starts with no signal blocked, whatever the caller blocks
  // (a host that waits for SIGTERM with sigwait blocks it in every thread).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (own_group) {
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  // posix_spawnp() returns the error number instead of setting errno, so the exception is built
  // from `failed`.
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "posix_spawnp " + argv[0]);
  return pid;
}

}  // namespace

int run_command(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  const pid_t pid = spawn(argv, output);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program that exits with 3 gives 3; one ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output)
    : pid_(spawn(argv, output)) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output, bool own_group)
    : pid_(spawn(argv, output, own_group)) {}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // The child is reaped now and the system may reuse its pid, so it is forgotten lest stop()
    // signal a stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 500 rounds of 10 ms give the child about five seconds to end by itself.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait may block.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {

// A socket bound to a port the system picks on 127.0.0.1 (not listening),
// and that port; throws `failure` when there is none.
std::pair<int, int> bound_loopback_socket(const char* failure) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname() then tells which port it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(failure);
  }
  return {fd, static_cast<int>(ntohs(address.sin_port))};
}

}  // namespace

int free_port() {
  const auto [fd, port] = bound_loopback_socket("no free port");
  ::close(fd);
  return port;
}

int closed_port() {
  // The socket is never closed: the port is this program's until it ends.
  static const int port = bound_loopback_socket("no port to hold closed").second;
  return port;
}

bool wait_for_port(int port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Each attempt gets a new socket, because the state of one whose connect() failed is
    // unspecified.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace test_support
