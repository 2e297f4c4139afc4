#pragma once
// URLs as the WHATWG URL standard parses and serialises them: the one URL
// layer of the launcher (document rules, release-host joins, accounts
// addresses, origins, browser sign-in flows).
//
// parse_url runs the standard's basic URL parser: it drops leading and
// trailing C0 controls and spaces and every tab and line break, lower-cases
// the scheme, reads "\" as "/" in special schemes (http, https, ws, wss, ftp,
// file), parses hosts (percent-decoding, UTS #46 to ASCII, forbidden code
// points, IPv4 numbers such as "127.1" or "0x7f.0.0.1", IPv6 with
// compression), drops default ports, resolves dot segments (also written
// %2e), and percent-encodes what each component may not hold. Input that is
// not UTF-8 has each bad sequence read as U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_core {

enum class HostKind : std::uint8_t {
  None,    // no host at all ("mailto:x", "/path" under a non-special scheme)
  Empty,   // the empty host ("file:///x")
  Domain,  // an ASCII domain, lower-cased and punycoded
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special URL, percent-encoded as written
};

class Url {
 public:
  // The whole URL, serialised.
  std::string href() const;
  // href() without the fragment.
  std::string href_without_fragment() const;

  // Lower case, without the ":".
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;

  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  HostKind host_kind() const { return host_kind_; }
  // The serialised host: "example.com", "127.0.0.1", "[::1]", "" for the
  // empty host; none when the URL has no host.
  std::optional<std::string> host() const;

  // The port as written, none when it was left out or is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // port(), else the scheme's default port, else none.
  std::optional<std::uint16_t> port_or_default() const;

  // The serialised path: "/a/b" (at least "/" in special schemes), or the
  // opaque path of a URL such as "mailto:x" or "data:,x".
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The segments of a non-opaque path ("/a/b/" gives "a", "b", "").
  const std::vector<std::string>& path_segments() const { return segments_; }

  // The query without "?" (present but empty for a bare "?"), or none.
  const std::optional<std::string>& query() const { return query_; }
  // The fragment without "#" (present but empty for a bare "#"), or none.
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The ASCII serialisation of the origin: "https://example.com:8443" for
  // http, https, ws, wss and ftp (the port only when not the default), the
  // origin of the inner URL for blob URLs over http(s), else "null".
  std::string origin() const;

  // Replaces the query: none removes it; text is percent-encoded as the
  // parser would encode it (so "a=b c" becomes "a=b%20c").
  void set_query(std::optional<std::string_view> query);
  // Replaces the fragment the same way.
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;  // serialised; meaningful unless host_kind_ is None
  std::optional<std::uint16_t> port_;
  std::vector<std::string> segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// An absolute URL, or none when the text is not one.
std::optional<Url> parse_url(std::string_view input);

// A URL or a relative reference resolved against `base`, as a browser
// resolves a link: "objects/ab/abcd" against "https://h/root/" gives
// "https://h/root/objects/ab/abcd"; "../x", "/x", "?q", "#f" and
// "//other/x" work as usual. None when the result is not a URL.
std::optional<Url> join_url(const Url& base, std::string_view reference);

// The scheme's default port (80 for http and ws, 443 for https and wss, 21
// for ftp), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded: the name-value pairs of a query (given
// without its "?"), in order, "+" read as a space and percent escapes
// decoded (bytes that are not UTF-8 become U+FFFD).
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// The application/x-www-form-urlencoded text of name-value pairs, the way a
// browser writes a form: "a=1&b=x+y%26z".
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent-decoding of bytes: "%" and two hex digits become that byte; any
// other "%" is kept.
std::string percent_decode(std::string_view text);

// Percent-encoding of every byte outside the unreserved characters
// (A-Z a-z 0-9 - . _ ~), for putting arbitrary text into one path segment or
// one query value.
std::string percent_encode_component(std::string_view text);

}  // namespace launcher_core
