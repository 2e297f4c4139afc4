#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 whose answers are written byte
// by byte by the test: truncated bodies, stalls, wrong ranges, wrong lengths,
// redirects anywhere. Each connection runs on a thread of its own; the
// handler of a path gets the parsed request and the raw connection.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class FaultServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // without the query
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
  };

  class Connection {
   public:
    // Writes raw bytes; false once the client has gone.
    bool write(std::string_view bytes);
    // Writes a complete answer with a Content-Length.
    bool send(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);
    // Sends nothing more until the client hangs up or the server stops.
    // True when the client hung up.
    bool hold();
    // Waits, ending early when the server stops (false then).
    bool pause(std::chrono::milliseconds duration);
    // Closes the connection after the handler returns.
    void close() { close_ = true; }
    // Closes the connection with a reset (no orderly end) after the handler
    // returns.
    void reset();

   private:
    friend class FaultServer;
    Connection(int fd, FaultServer& server) : fd_(fd), server_(server) {}
    int fd_;
    FaultServer& server_;
    bool close_ = false;
  };

  using Handler = std::function<void(const Request&, Connection&)>;

  FaultServer();  // listens on a free port at once
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // The handler of one path (the query is ignored). Paths without a handler
  // get an empty 404.
  void route(std::string path, Handler handler);

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by the path (which starts with "/").
  std::string url(std::string_view path = "/") const;

  std::vector<Request> requests() const;
  std::size_t count(std::string_view path) const;
  // Connections the client closed while a handler held them.
  int hangups() const { return hangups_.load(); }

  // A complete answer as bytes: status line, the headers, Content-Length,
  // then the body.
  static std::string answer(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                            std::string_view body);

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_readable(int fd, int timeout_ms);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> hangups_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace test_support
