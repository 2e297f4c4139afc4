/*
 * Checks URL parsing, reference resolution, origins, the query and fragment setters, and form and
 * percent coding against literal expected text. Most tests are tables: an input goes through
 * parse_url or join_url, and href_of turns the outcome into one optional string, so a row checks
 * parsing and serialising together and an empty optional stands for a refusal. Assertions after
 * some tables read single components, for what the href does not show by itself, such as the kind
 * of host.
 */
#include "core/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using launcher_core::form_pairs;
using launcher_core::form_serialize;
using launcher_core::HostKind;
using launcher_core::join_url;
using launcher_core::parse_url;
using launcher_core::Url;

namespace {

struct Case {
  std::string input;
  std::optional<std::string> href;  // none: the parser fails
};

// Folds a refusal and a result into one value, so a single EXPECT_EQ covers both and a failed
// parse is not dereferenced.
std::optional<std::string> href_of(const std::optional<Url>& url) {
  if (!url) return std::nullopt;
  return url->href();
}

// Uses EXPECT, not ASSERT, so a failing row does not hide the rows after it. The input is printed
// because the rows of a table share one source line.
void expect_parses(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(href_of(parse_url(c.input)), c.href) << "input: " << c.input;
}

// Converts to the empty optional in a row's href, so a refusal reads as a word in the tables.
const std::nullopt_t fails = std::nullopt;

}  // namespace

// Spaces and control characters go at both ends, while tabs and newlines go anywhere, even inside
// the scheme. The port is compared as a number: 0443 is 443 and disappears for https, but ws keeps
// 443 because its default is 80. 65535 is the highest port accepted, and foo has no default port,
// so its 80 stays.
TEST(ParseUrl, TrimsAndNormalisesSchemeAndPort) {
  expect_parses({
      {"https://example.com", "https://example.com/"},
      {"  https://example.com/  ", "https://example.com/"},
      {"\x01https://example.com/\x1f", "https://example.com/"},
      {"ht\ttps://exa\nmple.com/p\rath", "https://example.com/path"},
      {"HTTPS://EXAMPLE.com:443/a/../b", "https://example.com/b"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:8080/", "http://example.com:8080/"},
      {"https://example.com:/x", "https://example.com/x"},
      {"https://example.com:0443/", "https://example.com/"},
      {"https://example.com:65535/", "https://example.com:65535/"},
      {"https://example.com:65536/", fails},
      {"https://example.com:99999/", fails},
      {"https://example.com:12a/", fails},
      {"wss://h:443/", "wss://h/"},
      {"ws://h:443", "ws://h:443/"},
      {"ftp://h:21/f", "ftp://h/f"},
      {"foo://h:80/", "foo://h:80/"},
      {"", fails},
      {"example.com", fails},
      {"//example.com/", fails},
      {"1http://x/", fails},
      {":x", fails},
  });
}

// For https the number of slashes before the host does not matter, and a backslash counts as a
// slash; foo keeps its backslash. The host may not be empty, even when a port or a user name is
// present.
TEST(ParseUrl, SlashesAndBackslashesInSpecialSchemes) {
  expect_parses({
      {"https:example.com/x", "https://example.com/x"},
      {"https:///example.com/", "https://example.com/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https://example.com/a\\b", "https://example.com/a/b"},
      {"foo://h/a\\b", "foo://h/a\\b"},
      {"https://", fails},
      {"https://:443/", fails},
      {"https://user@/", fails},
      {"https:/", fails},
  });
}

// Special hosts are percent-decoded first, then mapped to ASCII, then checked for forbidden
// characters. So %45 becomes E and then e, while %2F becomes a slash and fails. Some literals are
// split, as in "\x7f" "b/", because a hex escape takes in every hex digit that follows and would
// swallow the b.
TEST(ParseUrl, HostParsing) {
  expect_parses({
      {"https://%45xample.com", "https://example.com/"},
      {"https://ex%41mple.COM/", "https://example.com/"},
      {"https://EXAMPLE.COM.", "https://example.com./"},
      {"https://ex ample.com", fails},
      {"https://ex%20ample.com", fails},
      {"https://ex%2Fample.com", fails},
      {"https://exa%25mple.com", fails},
      {"https://exa%mple.com", fails},
      {"https://a<b/", fails},
      {"https://a^b/", fails},
      {"https://a|b/", fails},
      {"https://a%00b/", fails},
      {"https://a\x7f" "b/", fails},
      // UTS #46 to ASCII.
      {"https://B\xc3\xbc" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://fa\xc3\x9f.de/", "https://xn--fa-hia.de/"},
      {"https://\xef\xbc\xa5xample.com/", "https://example.com/"},  // full-width E
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      {"https://xn--a.example/", fails},
      {"https://ex\xff" "ample.com/", fails},
      {"https://B%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
      // Non-special hosts are opaque: case and escapes kept.
      {"foo://Host%41/P", "foo://Host%41/P"},
      {"foo://h\xc3\xa9/", "foo://h%C3%A9/"},
      {"foo://a b/", fails},
      {"foo://", "foo://"},
  });
}

// The last number fills all the bytes that are left: in 192.168.257 it covers two, and 257 is 1 *
// 256 + 1, which gives 192.168.1.1. A 0x prefix means hexadecimal and a leading 0 octal, so 09 is
// invalid. The last label decides whether a host must be an address: foo.09 fails, but
// 1.2.3.4.5.example is a domain.
TEST(ParseUrl, Ipv4Numbers) {
  expect_parses({
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://0X7F.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://192.168.257/", "http://192.168.1.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://%31%32%37.1/", "http://127.0.0.1/"},
      {"http://4294967296/", fails},
      {"http://256.0.0.1/", fails},
      {"http://1.2.3.4.5/", fails},
      {"http://1.2.3.09/", fails},
      {"http://foo.09/", fails},
      {"http://foo.0x4/", fails},
      {"http://example.1a/", "http://example.1a/"},
      {"http://1.2.3.4.5.example/", "http://1.2.3.4.5.example/"},
      {"foo://127.1/", "foo://127.1/"},  // only special hosts are numbers
  });
  // The href does not tell an address from a domain that looks like one, so the kind is read
  // directly. host() gives the full four-part form, without the port.
  const auto url = parse_url("http://127.1:8080/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host_kind(), HostKind::Ipv4);
  EXPECT_EQ(url->host(), "127.0.0.1");
}

TEST(ParseUrl, Ipv6Addresses) {
  expect_parses({
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:DB8::0:1]/", "http://[2001:db8::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:3:0:0:4]/", "http://[1::2:3:0:0:4]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[::1:2:3:4:5:6:7]/", "http://[0:1:2:3:4:5:6:7]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"foo://[::1]/", "foo://[::1]/"},
      {"http://[1::2::3]/", fails},
      {"http://[1:2:3:4:5:6:7:8:9]/", fails},
      {"http://[1:2:3:4:5:6:7]/", fails},
      {"http://[::1/", fails},
      {"http://[g::1]/", fails},
      {"http://[:1]/", fails},
      {"http://[1:]/", fails},
      {"http://[12345::1]/", fails},
      {"http://[::1.2.3]/", fails},
      {"http://[::1.2.3.04]/", fails},
      {"http://[::256.0.0.1]/", fails},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", fails},
      {"http://[::1]:65536/", fails},
  });
  // host() keeps the brackets, which separate the address's own colons from the one before the
  // port.
  const auto url = parse_url("http://[::1]:5000/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host_kind(), HostKind::Ipv6);
  EXPECT_EQ(url->host(), "[::1]");
  EXPECT_EQ(url->port(), 5000);
}

TEST(ParseUrl, PathsDotSegmentsAndPercentEncoding) {
  expect_parses({
      {"https://h/a b", "https://h/a%20b"},
      {"https://h/caf\xc3\xa9", "https://h/caf%C3%A9"},
      {"https://h/a/%2e%2E/b", "https://h/b"},
      {"https://h/a/.%2E/b", "https://h/b"},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h/a/..", "https://h/"},
      {"https://h/a/%2e", "https://h/a/"},
      {"https://h/a/.", "https://h/a/"},
      {"https://h/../../x", "https://h/x"},
      {"https://h/a/..?q", "https://h/?q"},
      {"https://h/%7Efoo/%41", "https://h/%7Efoo/%41"},
      {"https://h/foo%", "https://h/foo%"},
      {"https://h/{x}^`\"<>|", "https://h/%7Bx%7D%5E%60%22%3C%3E|"},
      {"https://h/a\xff", "https://h/a%EF%BF%BD"},
      {"foo:/a/../b", "foo:/b"},
      {"foo:/.//p", "foo:/.//p"},
      {"foo://h", "foo://h"},
      {"file:///C:/x/../../y", "file:///C:/y"},
      {"file://localhost/etc", "file:///etc"},
      {"file:c:\\foo\\bar", "file:///c:/foo/bar"},
      {"file://host/share/f", "file://host/share/f"},
  });
}

// The single quote is escaped in the query of a special scheme only: https gives %27, foo keeps
// it. An opaque path keeps its inner spaces, but a space right before the query is written as %20.
// A second # belongs to the fragment.
TEST(ParseUrl, QueryFragmentAndOpaquePaths) {
  expect_parses({
      {"https://h/?", "https://h/?"},
      {"https://h/#", "https://h/#"},
      {"https://h?#", "https://h/?#"},
      {"https://h/p?a b'c\"#f g`", "https://h/p?a%20b%27c%22#f%20g%60"},
      {"foo://h/p?a'b", "foo://h/p?a'b"},
      {"https://h/a?b#c#d", "https://h/a?b#c#d"},
      {"https://h/?q=\xc3\xa9", "https://h/?q=%C3%A9"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"sc: a b ?x", "sc: a b%20?x"},
      {"sc:\xc3\xa9\x01x", "sc:%C3%A9%01x"},
      {"javascript:alert(1)", "javascript:alert(1)"},
  });
  // Empty and absent are different values: "?#" gives two empty strings, and no marker gives no
  // value. The href depends on this to write back a bare "?" or "#".
  const auto bare = parse_url("https://h/?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->query(), "");
  EXPECT_EQ(bare->fragment(), "");
  const auto none = parse_url("https://h/");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->query());
  EXPECT_FALSE(none->fragment());
  // Without a slash after the scheme, the rest is one opaque path, so the @ does not split off a
  // user name or a host.
  const auto opaque = parse_url("mailto:x@y");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->host_kind(), HostKind::None);
  EXPECT_EQ(opaque->host(), std::nullopt);
  EXPECT_EQ(opaque->path(), "x@y");
}

// The last @ ends the userinfo and the first colon inside it starts the password. So a@b@h has the
// user a@b, and user:pa:ss has the password pa:ss, each with the extra separator escaped. When
// both parts are empty, the @ is dropped too.
TEST(ParseUrl, UserinfoAndComponents) {
  expect_parses({
      {"https://user:pa:ss@h/", "https://user:pa%3Ass@h/"},
      {"https://a@b@h/", "https://a%40b@h/"},
      {"https://:@h/", "https://h/"},
      {"https://us er:p w@h/", "https://us%20er:p%20w@h/"},
      {"http://a:b@c:29/d", "http://a:b@c:29/d"},
  });
  const auto url = parse_url("https://user:pw@Example.com:8443/a/b/?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pw");
  EXPECT_EQ(url->host_kind(), HostKind::Domain);
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b/");
  // The trailing slash of /a/b/ shows up as an empty last segment.
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->href_without_fragment(), "https://user:pw@example.com:8443/a/b/?x=1");
  // port() is empty when the URL names no port; port_or_default() then falls back on the scheme,
  // here 443.
  const auto plain = parse_url("https://h");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_default(), 443);
  EXPECT_EQ(plain->path(), "/");
}

// An origin holds the scheme, the host and a port other than the default, so userinfo, path, query
// and fragment drop out. A blob URL takes its origin from the URL in its path: an inner https URL
// gives one, an inner foo URL gives "null".
TEST(Origin, AsciiSerialisation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com:443/x", "https://example.com"},
      {"https://example.com:8443/x?y#z", "https://example.com:8443"},
      {"http://127.0.0.1:5000/x", "http://127.0.0.1:5000"},
      {"http://[::1]:80/", "http://[::1]"},
      {"https://user:pw@EXAMPLE.com/", "https://example.com"},
      {"ws://h:81/", "ws://h:81"},
      {"blob:https://example.com:444/uuid", "https://example.com:444"},
      {"blob:foo://x/y", "null"},
      {"file:///x", "null"},
      {"mailto:a@b", "null"},
      {"foo://h/", "null"},
  };
  for (const auto& [input, origin] : cases) {
    const auto url = parse_url(input);
    // Stops the test before the next line would dereference a failed parse.
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
}

// The base ends in a slash, so relative references land below launcher/. A reference that repeats
// the base's scheme without slashes, as in https:rel, is still relative, while one with another
// scheme stands alone. Surplus ".." segments stop at the root.
TEST(JoinUrl, ResolvesReferencesAgainstABase) {
  const auto root = parse_url("https://releases.example/launcher/");
  ASSERT_TRUE(root);
  const std::vector<Case> cases = {
      {"games/glimmer-keep/stable/win32-x64.json",
       "https://releases.example/launcher/games/glimmer-keep/stable/win32-x64.json"},
      {"objects/ab/abcdef", "https://releases.example/launcher/objects/ab/abcdef"},
      {"catalog.json", "https://releases.example/launcher/catalog.json"},
      {"a b/\xc3\xa9", "https://releases.example/launcher/a%20b/%C3%A9"},
      {"../x", "https://releases.example/x"},
      {"../../../x", "https://releases.example/x"},
      {"%2e%2e/x", "https://releases.example/x"},
      {"./x/./y", "https://releases.example/launcher/x/y"},
      {"/x", "https://releases.example/x"},
      {"\\x", "https://releases.example/x"},
      {"//other.example/y", "https://other.example/y"},
      {"\\\\other\\p", "https://other/p"},
      {"?q", "https://releases.example/launcher/?q"},
      {"#f", "https://releases.example/launcher/#f"},
      {"", "https://releases.example/launcher/"},
      {"  catalog.json\t", "https://releases.example/launcher/catalog.json"},
      {"https:rel", "https://releases.example/launcher/rel"},
      {"http://elsewhere/z", "http://elsewhere/z"},
      {"HTTPS://OTHER/", "https://other/"},
      {"mailto:a", "mailto:a"},
      {"//", fails},
      {"//h:99999/", fails},
  };
  for (const auto& c : cases) EXPECT_EQ(href_of(join_url(*root, c.input)), c.href) << "reference: " << c.input;

  // With no trailing slash, the last segment is replaced: base gives way to objects/x.
  const auto no_slash = parse_url("https://host/base");
  EXPECT_EQ(href_of(join_url(*no_slash, "objects/x")), "https://host/objects/x");
  const auto upper = parse_url("HTTPS://HOST/a/");
  EXPECT_EQ(href_of(join_url(*upper, "B/./c")), "https://host/a/B/c");
  // A relative path replaces the last segment and drops the base's query. An empty reference keeps
  // path and query, and a fragment alone keeps them as well; the base's own fragment f is never
  // carried over.
  const auto with_query = parse_url("https://h/a/b?q#f");
  EXPECT_EQ(href_of(join_url(*with_query, "c")), "https://h/a/c");
  EXPECT_EQ(href_of(join_url(*with_query, "")), "https://h/a/b?q");
  EXPECT_EQ(href_of(join_url(*with_query, "#g")), "https://h/a/b?q#g");
  const auto port = parse_url("http://127.0.0.1:8080/root/");
  EXPECT_EQ(href_of(join_url(*port, "x")), "http://127.0.0.1:8080/root/x");
  // An opaque path has no segments to merge with, so only a bare fragment can be joined to it.
  const auto opaque = parse_url("mailto:x");
  EXPECT_EQ(href_of(join_url(*opaque, "y")), std::nullopt);
  EXPECT_EQ(href_of(join_url(*opaque, "#z")), "mailto:x#z");
  // An absolute path against a file base keeps the drive: /x gives /C:/x.
  const auto file = parse_url("file:///C:/dir/f");
  EXPECT_EQ(href_of(join_url(*file, "/x")), "file:///C:/x");
  EXPECT_EQ(href_of(join_url(*file, "g")), "file:///C:/dir/g");
  const auto other = parse_url("foo://h/a/b");
  EXPECT_EQ(href_of(join_url(*other, "../c")), "foo://h/c");
}

// The setters take raw text and escape it by the scheme's rules, so the quote becomes %27 under
// https. No value removes the part with its marker, while an empty string leaves a bare "?".
TEST(SetQueryAndFragment, EncodeLikeTheParser) {
  auto url = parse_url("https://h/p#old");
  ASSERT_TRUE(url);
  url->set_query("a=b c'\xc3\xa9");
  url->set_fragment("x y");
  EXPECT_EQ(url->href(), "https://h/p?a=b%20c%27%C3%A9#x%20y");
  url->set_query(std::nullopt);
  url->set_fragment(std::nullopt);
  EXPECT_EQ(url->href(), "https://h/p");
  url->set_query("");
  EXPECT_EQ(url->href(), "https://h/p?");
}

TEST(FormPairs, DecodesUrlencodedQueries) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_pairs(""), Pairs{});
  // The text is split at & first, with empty pieces skipped, and then at the first =, so g keeps
  // the value a=b. Decoding comes after the split, so %26 puts an & into b's value instead of
  // ending it. The malformed %zz stays as written, and the lone byte FF turns into U+FFFD.
  EXPECT_EQ(form_pairs("a=1&b=x+y%26z&&c&=v&d=%zz&e=%C3%A9&f=%FF&g=a=b"),
            (Pairs{{"a", "1"},
                   {"b", "x y&z"},
                   {"c", ""},
                   {"", "v"},
                   {"d", "%zz"},
                   {"e", "\xc3\xa9"},
                   {"f", "\xef\xbf\xbd"},
                   {"g", "a=b"}}));
  // A + is turned into a space before the escapes are decoded, so %2B still yields a real plus
  // sign.
  EXPECT_EQ(form_pairs("code=4%2F0A&state=s%2B1"), (Pairs{{"code", "4/0A"}, {"state", "s+1"}}));
  // Form encoding leaves * - . _ alone but escapes ~ and !, and writes a space as +.
  EXPECT_EQ(form_serialize({{"a b", "x&y=z"}, {"\xc3\xa9", "~!*-._"}}), "a+b=x%26y%3Dz&%C3%A9=%7E%21*-._");
  // The values contain ?, =, + and a space themselves, which must be escaped for the pairs to come
  // back unchanged.
  const Pairs round = {{"redirect_uri", "http://127.0.0.1:5000/olvane-return?x=1"}, {"s", "a+b c"}};
  EXPECT_EQ(form_pairs(form_serialize(round)), round);
}

TEST(PercentHelpers, DecodeAndEncodeComponents) {
  // Malformed escapes, here %zz and the cut-off %4, pass through unchanged.
  EXPECT_EQ(launcher_core::percent_decode("a%20b%2fc%zz%4"), "a b/c%zz%4");
  // Differs from form_serialize in writing a space as %20 and in keeping ~.
  EXPECT_EQ(launcher_core::percent_encode_component("a b/\xc3\xa9~-._?&="), "a%20b%2F%C3%A9~-._%3F%26%3D");
  EXPECT_EQ(launcher_core::default_port("https"), 443);
  EXPECT_EQ(launcher_core::default_port("file"), std::nullopt);
}

TEST(ParseUrl, EdgeCasesOfTheStandard) {
  struct BasedCase {
    std::string base;  // empty: parsed alone
    std::string input;
    std::optional<std::string> href;
  };
  const std::vector<BasedCase> cases = {
      {"", "http://999999999", "http://59.154.201.255/"},
      {"", "http://0xffffffff1", fails},
      {"", "http://0x7f.0.0.0x7g", "http://0x7f.0.0.0x7g/"},  // not a number: a domain
      {"", "http://foo.09..", "http://foo.09../"},
      {"", "http://\xf0\x9f\x92\xa9.123/", fails},
      {"", "http://./", "http://./"},
      {"", "http://[::1.2.]", fails},
      {"", "http://f:00000000000000000000080/c", "http://f/c"},
      {"", "http://f:4294967377/c", fails},
      {"", "http://GOO\xe2\x80\x8b\xe2\x81\xa0\xef\xbb\xbfgoo.com", "http://googoo.com/"},  // ignored by UTS #46
      {"", "http://GOO\xc2\xa0\xe3\x80\x80goo.com", fails},                                 // maps to a space
      {"", "http://www.foo\xe3\x80\x82" "bar.com", "http://www.foo.bar.com/"},             // ideographic full stop
      {"", "http://%ef%bc%85%ef%bc%94%ef%bc%91.com", fails},
      {"", "https://%e2%98%83", "https://xn--n3h/"},
      {"", "http://a.b.c.XN--pokxncvks", fails},
      {"", "non-spec:/a/..//path", "non-spec:/.//path"},
      {"", "http://::@c@d:2", "http://:%3A%40c@d:2/"},
      {"", "http://`{}:`{}@h/`{}?`{}", "http://%60%7B%7D:%60%7B%7D@h/%60%7B%7D?`{}"},
      {"", "lolscheme:x x#x x", "lolscheme:x x#x%20x"},
      {"", "#", fails},
      {"http://example.org/foo/bar", "http:foo.com", "http://example.org/foo/foo.com"},
      {"https://example.org/foo/bar", "http:", fails},  // another special scheme needs a host
      {"http://example.org/foo/bar", "\t   :foo.com   \n", "http://example.org/foo/:foo.com"},
      {"http://example.org/foo/bar", "[61:24:74]:98", "http://example.org/foo/[61:24:74]:98"},
      {"sc:sd", "i", fails},
      {"sc:sd", "#i", "sc:sd#i"},
      {"sc:/pa/pa", "../i", "sc:/i"},
      {"sc://x/", "////x/", "sc:////x/"},
      {"a://", "t.html", "a:///t.html"},
      {"https://example.org/##link", "#link", "https://example.org/#link"},
  };
  for (const auto& c : cases) {
    // No row needs a truly empty base, so an empty string is free to select parse_url.
    if (c.base.empty()) {
      EXPECT_EQ(href_of(parse_url(c.input)), c.href) << "input: " << c.input;
    } else {
      const auto base = parse_url(c.base);
      ASSERT_TRUE(base) << c.base;
      EXPECT_EQ(href_of(join_url(*base, c.input)), c.href) << "input: " << c.input << " base: " << c.base;
    }
  }
}
