/*
 * Gives loopback-only TCP streams and listeners over Winsock, each holding its socket as an int
 * that is -1 when there is none. Connecting and binding both take their socket from one helper,
 * which starts Winsock first, so no other call has to. Calls that take an error clear it on entry
 * and then fill it from Winsock's last error, which has to be read before any further socket call.
 */
#include "platform/loopback.h"

#include <ws2tcpip.h>

#include <climits>
#include <utility>

#include "platform/windows/win_util.h"

namespace platform {
namespace {

// Winsock is started once for the process and never shut down: sockets may
// be in use until the very end.
bool winsock_ready(std::error_code& error) {
  // A static local runs its initialiser once, even when several threads arrive together. A failed
  // start is kept too: later calls report the same code and do not try again.
  static const int startup = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  // WSAStartup returns its error code directly; WSAGetLastError cannot be asked before Winsock is
  // running.
  if (startup != 0) error = windows::make_error(static_cast<DWORD>(startup));
  return startup == 0;
}

// Sockets are kernel handles with 32 significant bits, like other handles.
SOCKET to_socket(int handle) { return handle < 0 ? INVALID_SOCKET : static_cast<SOCKET>(handle); }
int from_socket(SOCKET socket) { return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket); }

std::error_code last_error() { return windows::last_socket_error(); }

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Network byte order: port 8080 (0x1F90) is stored as the bytes 1F 90.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A TCP socket that child processes do not inherit.
SOCKET new_socket(std::error_code& error) {
  if (!winsock_ready(error)) return INVALID_SOCKET;
  const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    error = last_error();
    return INVALID_SOCKET;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return socket;
}

// Setting the handle to -1 makes a second close do nothing, and keeps it from closing a newer
// socket that was given the same number.
void close_handle(int& handle) {
  if (handle >= 0) {
    ::closesocket(to_socket(handle));
    handle = -1;
  }
}

// recv and send take an int length, so a larger buffer is served in part and the caller goes on
// from the returned count.
int clamp_size(std::size_t size) { return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size); }

}  // namespace

TcpStream TcpStream::connect_loopback(std::uint16_t port, std::error_code& error) {
  error.clear();
  const SOCKET socket = new_socket(error);
  if (socket == INVALID_SOCKET) return {};
  TcpStream stream(from_socket(socket));
  const sockaddr_in address = loopback_address(port);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = last_error();
    return {};
  }
  return stream;
}

std::error_code TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
  // Windows takes whole milliseconds as a DWORD; 0 would mean no limit.
  const long long count = timeout.count();
  // A limit of 0 or less becomes 1 ms instead of "wait for ever"; 1500 stays 1500.
  const DWORD value = count <= 0 ? 1 : count > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(count);
  if (::setsockopt(to_socket(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0) {
    return last_error();
  }
  return {};
}

std::size_t TcpStream::read_some(char* data, std::size_t size, std::error_code& error) {
  error.clear();
  const int count = ::recv(to_socket(handle_), data, clamp_size(size), 0);
  if (count == SOCKET_ERROR) {
    error = last_error();
    return 0;
  }
  // For a buffer that is not empty, 0 without an error means that the peer has closed its sending
  // side.
  return static_cast<std::size_t>(count);
}

std::size_t TcpStream::write_some(const char* data, std::size_t size, std::error_code& error) {
  error.clear();
  const int count = ::send(to_socket(handle_), data, clamp_size(size), 0);
  if (count == SOCKET_ERROR) {
    error = last_error();
    return 0;
  }
  // Can be less than `size`; the caller sends the rest.
  return static_cast<std::size_t>(count);
}

void TcpStream::close() { close_handle(handle_); }

TcpListener TcpListener::bind_loopback(std::uint16_t port, std::error_code& error) {
  error.clear();
  const SOCKET socket = new_socket(error);
  if (socket == INVALID_SOCKET) return {};
  TcpListener listener(from_socket(socket));
  // No other program may bind the same port over ours.
  const BOOL exclusive = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  const sockaddr_in address = loopback_address(port);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, SOMAXCONN) != 0) {
    error = last_error();
    return {};
  }
  return listener;
}

// Tells the real port after binding to port 0, where the system picks a free one.
std::uint16_t TcpListener::local_port(std::error_code& error) const {
  error.clear();
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(to_socket(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = last_error();
    return 0;
  }
  return ntohs(address.sin_port);
}

TcpStream TcpListener::accept(std::error_code& error) {
  error.clear();
  const SOCKET socket = ::accept(to_socket(handle_), nullptr, nullptr);
  if (socket == INVALID_SOCKET) {
    error = last_error();
    return {};
  }
  // accept has no flag against inheritance, so it is switched off on the new socket.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return TcpStream(from_socket(socket));
}

std::intptr_t TcpListener::native_handle() const {
  const SOCKET socket = to_socket(handle_);
  return socket == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(socket);
}

// Hands the socket over to the caller, who must close it: the listener holds -1 afterwards, so its
// own close does nothing.
std::intptr_t TcpListener::release() {
  const SOCKET socket = to_socket(std::exchange(handle_, -1));
  return socket == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(socket);
}

void TcpListener::close() { close_handle(handle_); }

}  // namespace platform
