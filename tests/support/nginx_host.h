#pragma once
// A real static release host for tests: nginx on 127.0.0.1 on a free port,
// serving a folder over HTTP or HTTPS, with its own configuration, pid and
// log files in a temporary folder. Byte ranges are nginx's own. Every
// request is written to an access log that tests count.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/test_ca.h"

namespace test_support {

struct AccessRecord {
  std::string method;
  std::string uri;     // the path as requested, without the query
  int status = 0;
  std::string range;   // the Range header, "-" when none
  std::uint64_t body_bytes = 0;
  std::uint64_t connection = 0;  // nginx's serial number of the connection
  std::string protocol;          // "HTTP/1.1", "HTTP/2.0"
};

struct NginxOptions {
  // Connections nginx's one worker takes at once, its listening socket
  // included; past it nginx closes new connections unanswered.
  int worker_connections = 256;
  // Paths ("/objects/ab/ab...") whose answers are sent at most
  // `paced_bytes_per_second` bytes per second per connection (nginx's
  // limit_rate); 0 sends them as fast as the rest.
  std::vector<std::string> paced_paths{};
  std::uint64_t paced_bytes_per_second = 0;
  // nginx leads a process group of its own (see ChildProcess).
  bool own_process_group = false;
};

class NginxHost {
 public:
  // Serves `root` over HTTP, or over HTTPS with the CA's server certificate
  // (HTTP/2 offered) when a CA is given. Throws std::runtime_error when nginx
  // does not start.
  explicit NginxHost(std::filesystem::path root, const TestCa* ca = nullptr, NginxOptions options = {});
  ~NginxHost();
  NginxHost(const NginxHost&) = delete;
  NginxHost& operator=(const NginxHost&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  // "http://127.0.0.1:{port}/" (or https) followed by the path.
  std::string url(std::string_view path = "") const;

  // Every request so far, in order: first waits (a few seconds at most)
  // until nginx has finished every request it has, so that a request whose
  // answer the client has read is always counted.
  std::vector<AccessRecord> access_log() const;
  // The number of requests whose path is exactly `uri` ("/objects/ab/ab...").
  std::size_t count(std::string_view uri) const;
  // The distinct connections that requests came on so far.
  std::size_t connections() const;
  // Requests so far, of any path.
  std::size_t total_requests() const { return access_log().size(); }

 private:
  void wait_until_idle() const;

  std::filesystem::path root_;
  TempDir work_{"olvane-nginx"};
  bool https_ = false;
  int port_ = 0;
  int status_port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test_support
