#pragma once
// Blocking TCP sockets on the loopback address 127.0.0.1. Every socket is
// closed in child processes (not inherited).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>

namespace platform {

class TcpStream {
 public:
  // Connects to 127.0.0.1 on port, with the system's connect time-out.
  static TcpStream connect_loopback(std::uint16_t port, std::error_code& error);

  TcpStream() = default;
  TcpStream(TcpStream&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  TcpStream& operator=(TcpStream&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() { close(); }

  // Makes later reads fail with std::errc::timed_out once they have waited
  // this long without data.
  std::error_code set_receive_timeout(std::chrono::milliseconds timeout);

  // One read of at most size bytes; 0 at the end of the stream. A read
  // interrupted by a signal fails with std::errc::interrupted.
  std::size_t read_some(char* data, std::size_t size, std::error_code& error);

  // One send of at most size bytes (never raises SIGPIPE). An interrupted send
  // fails with std::errc::interrupted.
  std::size_t write_some(const char* data, std::size_t size, std::error_code& error);

  bool is_open() const { return handle_ >= 0; }
  void close();

 private:
  friend class TcpListener;
  explicit TcpStream(int handle) : handle_(handle) {}
  int handle_ = -1;
};

class TcpListener {
 public:
  // Listens on 127.0.0.1 at port (0: a free port of the system's choosing),
  // with the system's default backlog.
  static TcpListener bind_loopback(std::uint16_t port, std::error_code& error);

  TcpListener() = default;
  TcpListener(TcpListener&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  TcpListener& operator=(TcpListener&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() { close(); }

  // The port the listener is bound to.
  std::uint16_t local_port(std::error_code& error) const;

  // Waits for the next connection.
  TcpStream accept(std::error_code& error);

  // The listening socket (a descriptor; a SOCKET on Windows), -1 when none.
  std::intptr_t native_handle() const;
  // Lets go of the socket without closing it, once an event loop has taken
  // it over (from native_handle); the listener is left closed. The socket,
  // or -1 when it held none.
  std::intptr_t release();

  bool is_open() const { return handle_ >= 0; }
  void close();

 private:
  explicit TcpListener(int handle) : handle_(handle) {}
  int handle_ = -1;
};

}  // namespace platform
