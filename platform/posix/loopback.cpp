#include "platform/loopback.h"

#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {
namespace {

// Reads errno, so it must run before another system call can change it. A receive that outlasts
// the limit from set_receive_timeout fails with EAGAIN, which callers see as timed_out.
std::error_code last_error() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return std::make_error_code(std::errc::timed_out);
  return {errno, std::system_category()};
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Takes the handle by reference to leave -1 behind, so closing twice is harmless.
void close_handle(int& handle) {
  if (handle >= 0) {
    ::close(handle);
    handle = -1;
  }
}

}  // namespace

TcpStream TcpStream::connect_loopback(std::uint16_t port, std::error_code& error) {
  error.clear();
  int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    error = last_error();
    return {};
  }
  TcpStream stream(handle);
  const sockaddr_in address = loopback_address(port);
  int result;
  do {
    result = ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    error = last_error();
    return {};
  }
  return stream;
}

std::error_code TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval value{};
  // Split into whole seconds and the rest in microseconds: 1,500 ms gives 1 and 500,000. A timeout
  // of zero means waiting without limit.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return last_error();
  return {};
}

std::size_t TcpStream::read_some(char* data, std::size_t size, std::error_code& error) {
  error.clear();
  const ssize_t count = ::recv(handle_, data, size, 0);
  if (count < 0) {
    error = last_error();
    return 0;
  }
  // May be less than size; zero for a non-zero size means the peer has finished sending.
  return static_cast<std::size_t>(count);
}

std::size_t TcpStream::write_some(const char* data, std::size_t size, std::error_code& error) {
  error.clear();
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
  // by default ends the process; here it comes back as an error.
  const ssize_t count = ::send(handle_, data, size, MSG_NOSIGNAL);
  if (count < 0) {
    error = last_error();
    return 0;
  }
  return static_cast<std::size_t>(count);
}

void TcpStream::close() { close_handle(handle_); }

TcpListener TcpListener::bind_loopback(std::uint16_t port, std::error_code& error) {
  error.clear();
  int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    error = last_error();
    return {};
  }
  TcpListener listener(handle);
  const sockaddr_in address = loopback_address(port);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(handle, SOMAXCONN) != 0) {
    error = last_error();
    return {};
  }
  return listener;
}

// Asks the system for the bound port, which is how a caller learns the number picked when
// bind_loopback was given port 0.
std::uint16_t TcpListener::local_port(std::error_code& error) const {
  error.clear();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = last_error();
    return 0;
  }
  return ntohs(address.sin_port);
}

TcpStream TcpListener::accept(std::error_code& error) {
  error.clear();
  const int handle = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
  if (handle < 0) {
    error = last_error();
    return {};
  }
  return TcpStream(handle);
}

std::intptr_t TcpListener::native_handle() const { return handle_; }

// Hands the socket to the caller, who must close it; a later close here finds -1 and does nothing.
std::intptr_t TcpListener::release() { return std::exchange(handle_, -1); }

void TcpListener::close() { close_handle(handle_); }

}  // namespace platform
