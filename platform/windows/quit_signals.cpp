/*
 * Turns console events such as Ctrl+C into bytes on a loopback socket, so that an event loop can
 * wait for a quit request as it waits for its other sockets. The first call of quit_request_handle
 * makes the connected pair, registers the console handler and keeps both ends for the life of the
 * process. The handler writes to one end; the loop watches the other and empties it with
 * drain_quit_requests.
 */
#include "platform/quit_signals.h"

#include <ws2tcpip.h>

#include <mutex>

#include "platform/windows/win_util.h"

namespace platform {
namespace {

SOCKET write_end = INVALID_SOCKET;

// Windows runs this on a thread of its own, not on the one that waits for the byte. Returning TRUE
// marks the event as handled, so the default handler does not end the process on Ctrl+C.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      const char byte = 'q';
      // Non-blocking: when the buffer is full a request is already waiting.
      ::send(write_end, &byte, 1, 0);
      // The system ends the process when the handler of these returns: give
      // the launcher its few seconds to quit in order.
      if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(5000);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// A connected pair of loopback sockets: Windows has no pipe that an event
// loop can wait on together with its sockets.
std::error_code socket_pair(SOCKET& reader, SOCKET& writer) {
  WSADATA data{};
  // WSAStartup returns its error directly; WSAGetLastError cannot be asked before Winsock has
  // started.
  if (const int started = WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
    return windows::make_error(static_cast<DWORD>(started));
  }
  const DWORD flags = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;
  SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, flags);
  if (listener == INVALID_SOCKET) return windows::last_socket_error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  std::error_code error;
  const BOOL exclusive = TRUE;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  // The address has port 0, so bind picks a free one; getsockname then writes that port into
  // address for the connect below.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = windows::last_socket_error();
    ::closesocket(listener);
    return error;
  }
  writer = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, flags);
  if (writer == INVALID_SOCKET ||
      ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = windows::last_socket_error();
  } else {
    // One thread can do both ends: the listen backlog completes the connect before accept is
    // called.
    reader = ::accept(listener, nullptr, nullptr);
    if (reader == INVALID_SOCKET) error = windows::last_socket_error();
  }
  ::closesocket(listener);
  // With an error set, reader never holds a socket here, so only the writer may need closing.
  if (error) {
    if (writer != INVALID_SOCKET) ::closesocket(writer);
    writer = INVALID_SOCKET;
    return error;
  }
  // The accepted socket was not made with the no-inherit flag, so inheritance is turned off
  // separately.
  SetHandleInformation(reinterpret_cast<HANDLE>(reader), HANDLE_FLAG_INHERIT, 0);
  u_long non_blocking = 1;
  ::ioctlsocket(writer, FIONBIO, &non_blocking);
  ::ioctlsocket(reader, FIONBIO, &non_blocking);
  return {};
}

}  // namespace

int quit_request_handle(std::error_code& error) {
  static std::mutex mutex;
  static SOCKET read_end = INVALID_SOCKET;
  std::lock_guard lock(mutex);
  error.clear();
  if (read_end != INVALID_SOCKET) return static_cast<int>(read_end);
  SOCKET reader = INVALID_SOCKET;
  SOCKET writer = INVALID_SOCKET;
  if ((error = socket_pair(reader, writer))) return -1;
  // Set before the handler is registered, because an event may arrive as soon as registration
  // succeeds.
  write_end = writer;
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
    error = windows::last_error();
    ::closesocket(reader);
    ::closesocket(writer);
    write_end = INVALID_SOCKET;
    return -1;
  }
  read_end = reader;
  // Sockets are kernel handles with 32 significant bits.
  return static_cast<int>(read_end);
}

void drain_quit_requests(int handle) {
  char buffer[64];
  // The socket is non-blocking, so recv fails once the buffer is empty and ends the loop; several
  // waiting requests are consumed together.
  while (::recv(static_cast<SOCKET>(handle), buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace platform
