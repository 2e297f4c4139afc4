// olvane-signer: makes release-signing key pairs and signs documents into
// the envelope the launcher reads.
//
//   olvane-signer keygen PRIVATE.pem PUBLIC.pem   writes a new key pair, prints its id
//   olvane-signer id PUBLIC.pem                   prints the id of a public key
//   olvane-signer sign KEY.pem [KEY.pem...] < document > envelope
//                                                  signs standard input with every key
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tools/signer/signer.h"

namespace {

int usage() {
  std::cerr << "usage: olvane-signer keygen PRIVATE.pem PUBLIC.pem\n"
               "       olvane-signer id PUBLIC.pem\n"
               "       olvane-signer sign KEY.pem [KEY.pem...] < document > envelope\n";
  return 2;
}

// Replaces out with the file's bytes, unchanged by binary mode. An empty file counts as read and
// gives empty text, so it is up to the caller's parser to refuse it.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Creates the file or empties an existing one, so earlier contents are lost even if the write then
// fails. Outside Windows, secret limits the file to its owner.
bool write_file(const std::string& path, const std::string& text, bool secret) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
#ifndef _WIN32
  if (secret) ::chmod(path.c_str(), 0600);  // before the key is written
#endif
  out << text;
  // Flushing here lets a late write error, such as a full disk, reach the return value; the
  // destructor would drop it.
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();

  if (args[0] == "keygen" && args.size() == 3) {
    auto key = olvane_signer::generate_signing_key();
    // The private key goes first, and a failure there skips the public file. If the second write
    // fails, the new private file stays behind.
    if (!write_file(args[1], olvane_signer::private_key_pem(key), true) ||
        !write_file(args[2], olvane_signer::public_key_pem(key.public_key), false)) {
      std::cerr << "olvane-signer: could not write the key files\n";
      return 1;
    }
    std::cout << olvane_signer::key_id(key) << "\n";
    return 0;
  }

  if (args[0] == "id" && args.size() == 2) {
    std::string text;
    if (!read_file(args[1], text)) {
      std::cerr << "olvane-signer: could not read " << args[1] << "\n";
      return 1;
    }
    auto key = launcher_core::parse_release_key(text);
    if (!key) {
      std::cerr << "olvane-signer: " << args[1] << ": " << key.error() << "\n";
      return 1;
    }
    std::cout << key->id << "\n";
    return 0;
  }

  if (args[0] == "sign" && args.size() >= 2) {
    // All keys are loaded before standard input is read, so one bad key file ends the run with
    // nothing on standard output.
    std::vector<olvane_signer::SigningKey> keys;
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::string text;
      if (!read_file(args[i], text)) {
        std::cerr << "olvane-signer: could not read " << args[i] << "\n";
        return 1;
      }
      auto key = olvane_signer::parse_private_key_pem(text);
      if (!key) {
        std::cerr << "olvane-signer: " << args[i] << ": " << key.error() << "\n";
        return 1;
      }
      keys.push_back(*key);
    }
    // The document is not trimmed or parsed: a final line feed is part of what gets signed.
    std::string document((std::istreambuf_iterator<char>(std::cin)), {});
    std::cout << olvane_signer::sign_document(document, keys);
    return std::cout.flush() ? 0 : 1;
  }

  // Wrong argument counts land here too: keygen with one path makes args.size() 2, not 3.
  return usage();
}
