#include "tests/support/nginx_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <set>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// A path as an nginx configuration string: quoted, so blanks and semicolons
// in test folders cannot change the directive.
std::string conf_path(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// One plain GET to 127.0.0.1:port, the whole answer (headers and body), or
// empty when the host does not answer within a few seconds.
std::string plain_get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

NginxHost::NginxHost(std::filesystem::path root, const TestCa* ca, NginxOptions options)
    : root_(std::move(root)), https_(ca != nullptr) {
  const auto& dir = work_.path();
  std::filesystem::create_directories(dir / "temp");
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    status_port_ = free_port();
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    if (::geteuid() == 0) conf << "user root;\n";
    conf << "pid " << conf_path(dir / "nginx.pid") << ";\n"
         << "error_log " << conf_path(dir / "error.log") << " warn;\n"
         << "events { worker_connections " << options.worker_connections << "; }\n"
         << "http {\n"
         << "  types { application/json json; }\n"
         << "  default_type application/octet-stream;\n"
         << "  log_format counted '$request_method $uri $status \"$http_range\" $body_bytes_sent $connection $server_protocol';\n"
         << "  access_log " << conf_path(dir / "access.log") << " counted;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << kind << "_temp_path " << conf_path(dir / "temp" / kind) << ";\n";
    }
    conf << "  server {\n";
    if (https_) {
      conf << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
           << "    ssl_certificate " << conf_path(ca->server_cert()) << ";\n"
           << "    ssl_certificate_key " << conf_path(ca->server_key()) << ";\n";
    } else {
      conf << "    listen 127.0.0.1:" << port_ << ";\n";
    }
    conf << "    root " << conf_path(std::filesystem::absolute(root_)) << ";\n"
         << "    location / { }\n";
    if (options.paced_bytes_per_second > 0) {
      for (const std::string& path : std::set<std::string>(options.paced_paths.begin(), options.paced_paths.end()))
        conf << "    location = " << path << " { limit_rate " << options.paced_bytes_per_second << "; }\n";
    }
    conf << "  }\n"
         // The worker's own count of requests in progress, on a port of its
         // own and never logged, so that reading the log can first wait for
         // every request to be finished (and so written to the log).
         << "  server {\n"
         << "    listen 127.0.0.1:" << status_port_ << ";\n"
         << "    access_log off;\n"
         << "    location = /status { stub_status; }\n"
         << "  }\n}\n";
    write_file(dir / "nginx.conf", conf.str());
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kNginx, "-p", dir.string(), "-e", (dir / "error.log").string(), "-c",
                                 (dir / "nginx.conf").string()},
        dir / "stdout.log", options.own_process_group);
    // Wait for the port, giving up early when nginx has exited (a port taken
    // in the meantime, or a broken configuration).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && process_->running()) {
      if (wait_for_port(port_, std::chrono::milliseconds(50)) &&
          wait_for_port(status_port_, std::chrono::milliseconds(50)))
        return;
    }
    process_.reset();
  }
  std::string log;
  try {
    log = read_file(dir / "error.log");
  } catch (...) {
  }
  throw std::runtime_error("nginx did not start: " + log);
}

NginxHost::~NginxHost() { process_.reset(); }

std::string NginxHost::url(std::string_view path) const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

void NginxHost::wait_until_idle() const {
  // nginx writes a request's log line when it finishes the request, which
  // can come just after the client has read the last byte of the answer.
  // Its one worker serves the status page only between events, so once the
  // page shows no request reading or writing but its own, every request
  // before it is in the log.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    const std::string page = plain_get(status_port_, "/status");
    const auto at = page.find("Reading:");
    if (at != std::string::npos) {
      int reading = -1, writing = -1, waiting = -1;
      if (std::sscanf(page.c_str() + at, "Reading: %d Writing: %d Waiting: %d", &reading, &writing, &waiting) == 3 &&
          reading == 0 && writing <= 1)
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<AccessRecord> NginxHost::access_log() const {
  wait_until_idle();
  std::vector<AccessRecord> records;
  std::ifstream in(work_.path() / "access.log");
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written
    std::istringstream fields(line);
    AccessRecord record;
    fields >> record.method >> record.uri >> record.status;
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (open != std::string::npos && close > open) record.range = line.substr(open + 1, close - open - 1);
    std::istringstream tail(close != std::string::npos ? line.substr(close + 1) : "");
    tail >> record.body_bytes >> record.connection >> record.protocol;
    records.push_back(std::move(record));
  }
  return records;
}

std::size_t NginxHost::connections() const {
  std::set<std::uint64_t> seen;
  for (const auto& record : access_log()) seen.insert(record.connection);
  return seen.size();
}

std::size_t NginxHost::count(std::string_view uri) const {
  std::size_t n = 0;
  for (const auto& record : access_log()) n += record.uri == uri ? 1 : 0;
  return n;
}

}  // namespace test_support
