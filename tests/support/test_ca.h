#pragma once
// A certificate authority made for one test run (openssl command line): an
// EC CA and a server certificate for 127.0.0.1 and localhost signed by it.
#include <filesystem>

namespace test_support {

class TestCa {
 public:
  // Makes the CA and the server certificate in a new folder inside dir.
  explicit TestCa(const std::filesystem::path& dir);
  const std::filesystem::path& ca_cert() const { return ca_cert_; }          // PEM, trust this
  const std::filesystem::path& server_cert() const { return server_cert_; }  // PEM chain for the server
  const std::filesystem::path& server_key() const { return server_key_; }    // PEM private key

 private:
  std::filesystem::path ca_cert_, server_cert_, server_key_;
};

}  // namespace test_support
