/*
 * Runs the openssl program three times to make a CA certificate, a server key with its signing
 * request, and the server certificate signed by that CA. The steps pass their results on through
 * files in one new folder, so their order matters. The constructor returns only when all three
 * succeeded.
 */
#include "tests/support/test_ca.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "tests/support/support.h"

namespace test_support {

TestCa::TestCa(const std::filesystem::path& dir) {
  // Shared by all objects in the process, so several CAs made in the same dir get separate
  // folders: ca-0, ca-1 and so on.
  static std::atomic<int> counter{0};
  const auto folder = dir / ("ca-" + std::to_string(counter++));
  std::filesystem::create_directories(folder);
  const auto log = folder / "openssl.log";
  const auto ca_key = folder / "ca.key";
  const auto csr = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  ca_cert_ = folder / "ca.pem";
  server_cert_ = folder / "server.pem";
  server_key_ = folder / "server.key";
  write_file(extensions,
             "basicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The third step reads the CA key and certificate from the first and the request from the
  // second. -nodes leaves the keys unencrypted, so nothing stops to ask for a passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       ca_key.string(), "-out", ca_cert_.string(), "-days", "2", "-subj", "/CN=Olvane Test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       server_key_.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_cert_.string(), "-CAkey", ca_key.string(),
       "-CAcreateserial", "-out", server_cert_.string(), "-days", "2", "-extfile", extensions.string()},
  };
  // Each step appends to the same log, so the message also holds the output of the steps before
  // the failed one.
  for (const auto& step : steps) {
    if (run_command(step, log) != 0) throw std::runtime_error("openssl failed: " + read_file(log));
  }
}

}  // namespace test_support
