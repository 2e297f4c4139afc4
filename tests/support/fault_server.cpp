/*
 * Runs a small HTTP server for tests, where a handler decides which bytes go out. accept_loop
 * gives each connection a thread in serve, which reads one request at a time, logs it, looks up
 * the handler by path and repeats until the client leaves, the handler asks to close or the server
 * stops. mutex_ guards the routes, the request log, the open descriptors and the growing thread
 * list. Shutdown sets stopping_ and writes to wake_fd_, which is polled beside the sockets but not
 * read, so it stays readable and wakes every polling thread.
 */
#include "tests/support/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace test_support {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal with three iterators would read past a shorter
  // b. The casts matter: std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> FaultServer::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::string FaultServer::answer(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body) {
  // answer(200, {}, "hi") gives the status line, "Content-Length: 2", an empty line and "hi". A
  // handler that wants a wrong length has to use write() instead.
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

bool FaultServer::Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool FaultServer::Connection::send(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                   std::string_view body) {
  return write(answer(status, headers, body));
}

void FaultServer::Connection::reset() {
  // With lingering on and a time of zero, the later close drops unsent data and sends a reset. The
  // socket is closed by serve, once the handler has returned.
  const linger abort_on_close{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close_ = true;
}

bool FaultServer::Connection::hold() {
  for (;;) {
    if (server_.stopping_) return false;
    // A timeout only leads back to the check of stopping_. Bytes that arrive are thrown away, and
    // an end or error from recv counts as the hangup.
    if (!server_.wait_readable(fd_, 1000)) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (!server_.stopping_) server_.hangups_++;
      return !server_.stopping_;
    }
  }
}

bool FaultServer::Connection::pause(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    if (server_.stopping_) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(duration, std::chrono::milliseconds(5)));
  }
  return !server_.stopping_;
}

FaultServer::FaultServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || wake_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the fault server cannot listen");
  }
  // The address asked for port 0, so the kernel chose one and getsockname wrote it back in network
  // byte order.
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultServer::~FaultServer() {
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  // Joining the acceptor first means no thread is added while threads_ is walked. The shutdown
  // then frees handlers blocked in send; it runs under the lock, but the joins do not, as serve
  // needs the lock to finish.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : threads_) thread.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

void FaultServer::route(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

std::string FaultServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<FaultServer::Request> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FaultServer::count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.path == path; }));
}

bool FaultServer::wait_readable(int fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const int n = ::poll(fds, 2, timeout_ms);
  // Any event on fd counts, including a hangup or error, so that the caller's recv can report it.
  // False can mean timeout or stop; callers look at stopping_ to tell them apart.
  return n > 0 && (fds[0].revents != 0) && !stopping_;
}

void FaultServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || stopping_) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FaultServer::serve(int fd) {
  std::string pending;
  auto fill = [&](std::size_t want) {
    while (pending.size() < want) {
      if (!wait_readable(fd, 1000)) {
        if (stopping_) return false;
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<size_t>(n));
    }
    return true;
  };
  while (!stopping_) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(pending.size() + 1)) goto done;
    }
    {
      Request request;
      std::string_view head(pending.data(), end);
      const auto first_end = head.find("\r\n");
      std::string_view line = head.substr(0, first_end);
      const auto space1 = line.find(' ');
      const auto space2 = line.find(' ', space1 + 1);
      request.method = std::string(line.substr(0, space1));
      // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
      // "/a?x=1" and the path "/a".
      request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
      request.path = request.target.substr(0, request.target.find('?'));
      std::string_view rest = first_end == std::string_view::npos ? std::string_view() : head.substr(first_end + 2);
      while (!rest.empty()) {
        const auto eol = rest.find("\r\n");
        std::string_view header = rest.substr(0, eol);
        const auto colon = header.find(':');
        if (colon != std::string_view::npos) {
          request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(trim(header.substr(colon + 1))));
        }
        if (eol == std::string_view::npos) break;
        rest.remove_prefix(eol + 2);
      }
      pending.erase(0, end + 4);
      std::size_t body_length = 0;
      if (auto length = request.header("Content-Length")) body_length = std::stoull(*length);
      if (!fill(body_length)) goto done;
      request.body = pending.substr(0, body_length);
      // What remains is the start of a next request on the same connection.
      pending.erase(0, body_length);

      // Copied under the lock and called without it, so a handler may take its time, or call
      // route() and requests(), without blocking other connections or itself.
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto found = routes_.find(request.path); found != routes_.end()) handler = found->second;
      }
      Connection connection(fd, *this);
      if (handler) {
        handler(request, connection);
      } else {
        connection.send(404, {}, "");
      }
      if (connection.close_) break;
    }
  }
done:
  {
    std::lock_guard lock(mutex_);
    // Taken off the list before the close: the number can be reused at once, and the destructor
    // must not shut down another socket.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

}  // namespace test_support
