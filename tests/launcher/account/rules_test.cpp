// The small rules of the account session: trimming, the proof key, the checks
// of a browser flow answer, handoff paths.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launcher/account/browser_sign_in.h"
#include "launcher/account/game_session.h"
#include "launcher/account/password_sign_in.h"

namespace olvane_launcher::account {
namespace {

// White space here is judged by code point, not by byte: U+00A0 takes two bytes in UTF-8 and
// U+3000 takes three, so each must go as a whole. Spaces between kept characters stay, as in "12
// 34".
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space("\u00a0\u2003 ada@example.com \t\u3000\n"), "ada@example.com");
  EXPECT_EQ(trim_white_space("\u0085 12 34 \u2029"), "12 34");
  EXPECT_EQ(trim_white_space("\u200bx\u200b"), "\u200bx\u200b");  // zero width space is not White_Space
  EXPECT_EQ(trim_white_space(" \u00a0 "), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");  // a broken byte is kept, not trimmed
}

TEST(ProofKey, VerifierAndChallengeAreUrlSafeAndLinked) {
  // The worked example of RFC 7636.
  EXPECT_EQ(proof_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A SHA-256 digest is 32 bytes, or 256 bits, which unpadded base64url writes as 43 characters of
  // 6 bits. A padded text would have 44 and end in '='. The cast matters because isalnum is
  // undefined for a negative char.
  auto url_safe = [](const std::string& text) {
    return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
             return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
  };
  auto first = make_proof_key();
  auto second = make_proof_key();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(url_safe(first->verifier)) << first->verifier;
  EXPECT_TRUE(url_safe(first->challenge)) << first->challenge;
  EXPECT_EQ(first->challenge, proof_challenge(first->verifier));
  // Without this check a constant verifier would pass every other line of the test.
  EXPECT_NE(first->verifier, second->verifier);
}

TEST(FlowAnswer, OnlyAPageOfTheAccountsHostWithAPlainId) {
  const std::string origin = "https://accounts.example";
  struct Case {
    const char* url;
    const char* flow;
    bool accepted;
  };
  // The origin must match after parsing, not as a text prefix. ACCOUNTS.example:443 folds to lower
  // case and loses the default port, so it is the same origin, while accounts.example.evil.example
  // starts with the same text but is another host. The flow id must not be empty, and '-' or '_'
  // in it refuses the answer.
  const Case cases[] = {
      {"https://accounts.example/sign-in/apple?flow=abc", "Abc123", true},
      {"https://ACCOUNTS.example:443/x", "f", true},
      {"https://accounts.example.evil.example/x", "f", false},
      {"https://accounts.example:8443/x", "f", false},
      {"http://accounts.example/x", "f", false},
      {"data:text/html,hi", "f", false},
      {"not a url", "f", false},
      {"https://accounts.example/x", "", false},
      {"https://accounts.example/x", "ab-c", false},
      {"https://accounts.example/x", "ab_c", false},
      // Texts whose page a browser may read otherwise than the check did.
      {"https://evil.example\\@accounts.example/", "f", false},
      {"https://accounts.example/a\\b", "f", false},
      {"https://accounts.ex\tample/x", "f", false},
      {"https://accounts.example/\nx", "f", false},
      {"https://accounts.example/\rx", "f", false},
      {" https://accounts.example/x", "f", false},
      {"https://accounts.example/x ", "f", false},
      {"https://accounts.\xc3\xa9xample/x", "f", false},
      {"https:accounts.\xc3\xa9xample/x", "f", false},
      {"https:accounts.example/x", "f", true},
      {"https://accounts.example/\xc3\xa9", "f", true},  // non-ASCII in the path is encoded alike everywhere
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flow_answer_acceptable(c.url, c.flow, origin), c.accepted) << c.url << " / " << c.flow;
  }
  // Plain http passes when the expected origin is itself http with the same host and port, so the
  // rule is equality with the origin and not "https".
  EXPECT_TRUE(flow_answer_acceptable("http://127.0.0.1:5100/p", "f", "http://127.0.0.1:5100"));
  // A data: URL has an opaque origin, which is written as "null". Comparing the two texts would
  // therefore match here, so the answer has to be refused before it comes to that.
  EXPECT_FALSE(flow_answer_acceptable("data:,x", "f", "null"));
}

TEST(HandoffPath, IsTheGameFileInTheHandoffFolderForValidIdsOnly) {
  const std::filesystem::path data = "/data/Olvane Launcher";
  EXPECT_EQ(handoff_path(data, "ember-road"), data / "Handoff" / "ember-road.json");
  EXPECT_EQ(handoff_path(data, "ember-road"), handoff_path(data, "ember-road"));
  for (const char* bad : {"", "../account", "a/b", "Ember", "-lead", "a.b", "..", "x\\y"}) {
    EXPECT_FALSE(handoff_path(data, bad)) << bad;
  }
  // The longest id is 63 characters; 64 of the same valid letter are refused for length alone.
  EXPECT_FALSE(handoff_path(data, std::string(64, 'a')));
  EXPECT_TRUE(handoff_path(data, std::string(63, 'a')));
}

TEST(HandoffPath, RemovingTouchesOnlyTheGameFile) {
  // The process id keeps test processes that run side by side out of each other's folder, and the
  // removal below clears what an earlier process with the same id may have left.
  const auto root = std::filesystem::temp_directory_path() / ("olvane-handoff-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "Handoff");
  { std::ofstream(root / "Handoff" / "tidewake.json") << "{}"; }
  { std::ofstream(root / "account.json") << "{}"; }
  remove_handoff_file(root, "tidewake");
  remove_handoff_file(root, "tidewake");  // no file: quiet
  // A data folder that does not exist is as quiet as a missing file; an exception here would fail
  // the test.
  remove_handoff_file(root / "missing", "tidewake");
  remove_handoff_file(root / "Handoff", "../account");  // refused id: nothing removed
  EXPECT_FALSE(std::filesystem::exists(root / "Handoff" / "tidewake.json"));
  EXPECT_TRUE(std::filesystem::exists(root / "account.json"));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace olvane_launcher::account
