/*
 * Parses URL text into its components and writes them back as normalized text. The parser is a
 * state machine that walks the cleaned input one byte at a time, collects the current component in
 * a shared buffer and stores it, already encoded, when a delimiter or the end arrives. A relative
 * reference copies what it lacks from the base URL. The Url methods then join the stored parts
 * without encoding them again, and the setters apply the same cleaning and encode sets as the
 * parser.
 */
#include "core/url/url.h"

#include "core/unicode/unicode.h"
#include "core/url/encoding.h"
#include "core/url/host.h"

namespace launcher_core {

using namespace detail;

namespace {

// The text without tabs and line breaks, which the standard drops wherever
// they stand, and with what is not UTF-8 read as U+FFFD.
std::string cleaned_text(std::string_view text) {
  // Dropping comes before decoding, so a tab between the bytes of one UTF-8 character does not
  // break that character.
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
  return unicode::utf8_decode_lossy(kept);
}

// For these schemes the parser also takes a backslash as a slash, and host parsing goes through
// the domain rules instead of the opaque ones.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter must fill a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
// Escaped dots count too, because the Path set leaves "%" alone and "%2e" therefore reaches the
// segment buffer unchanged.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

}  // namespace

// ---- The basic URL parser --------------------------------------------------

class UrlParser {
 public:
  static std::optional<Url> parse(std::string_view raw, const Url* base);

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
  };

  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.segments_.size() == 1 && is_normalized_windows_drive_letter(url.segments_[0]))
      return;
    if (!url.segments_.empty()) url.segments_.pop_back();
  }

  // Copies user, password, host and port but not the scheme, which the calling states set
  // themselves.
  static void copy_authority(Url& url, const Url& base) {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_kind_ = base.host_kind_;
    url.host_ = base.host_;
    url.port_ = base.port_;
  }

  static void set_host(Url& url, Host host) {
    url.host_kind_ = host.kind;
    url.host_ = std::move(host.serialized);
  }
};

std::optional<Url> UrlParser::parse(std::string_view raw, const Url* base) {
  // Trim C0 controls and spaces at both ends.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  // Trimming happens on the raw text, before tabs and line breaks inside it are removed. All
  // positions below refer to this cleaned copy.
  const std::string input = cleaned_text(raw.substr(begin, end - begin));

  Url url;
  State state = State::SchemeStart;
  // Holds the raw or partly encoded text of the current component. States clear it when they
  // finish; a drive letter found in FileHost is the one text handed on to the next state.
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because the pointer drops to -1 when the first character has to be read again.
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());
  const auto remaining_starts_with = [&](std::ptrdiff_t pointer, char c) {
    return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == c;
  };
  // Reads the scheme stored so far, so it answers false until a state has set it.
  const auto special = [&] { return is_special_scheme(url.scheme_); };

  std::ptrdiff_t pointer = 0;
  // The next state reads this character again (the standard's "decrease
  // pointer by 1").
  const auto reconsume_in = [&](State next) {
    state = next;
    --pointer;
  };
  // Sets an empty string rather than leaving the query unset, so a bare "?" survives into the
  // output.
  const auto start_query = [&] {
    url.query_ = std::string();
    state = State::Query;
  };
  const auto start_fragment = [&] {
    url.fragment_ = std::string();
    state = State::Fragment;
  };

  // Goes one step past the last byte so that the current state can finish its component at the end
  // of input. There c is -1 and ch is NUL; a real NUL byte also gives ch that value, which is why
  // states test eof separately.
  for (; pointer <= size; ++pointer) {
    const int c = pointer < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : -1;
    const bool eof = c == -1;
    const char ch = eof ? '\0' : static_cast<char>(c);
    switch (state) {
      case State::SchemeStart:
        if (!eof && is_alpha(ch)) {
          buffer.push_back(to_lower_ascii(ch));
          state = State::Scheme;
        } else {
          reconsume_in(State::NoScheme);
        }
        break;

      case State::Scheme:
        if (!eof && (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
          buffer.push_back(to_lower_ascii(ch));
        } else if (ch == ':' && !eof) {
          url.scheme_ = std::move(buffer);
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special() && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(pointer, '/')) {
            state = State::PathOrAuthority;
            // Steps over the slash just seen ahead, so PathOrAuthority starts at the character
            // after it.
            ++pointer;
          } else {
            url.opaque_path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          // The text was no scheme after all, as in "foo/bar". Start over from the first
          // character, which the loop's increment reaches from -1, and read everything as a
          // relative reference.
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so it accepts only a
        // reference that starts with "#". An empty reference fails as well, since ch is NUL at the
        // end.
        if (base == nullptr || (base->opaque_path_ && ch != '#')) return std::nullopt;
        if (base->opaque_path_ && ch == '#') {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          start_fragment();
        } else if (base->scheme_ != "file") {
          reconsume_in(State::Relative);
        } else {
          reconsume_in(State::File);
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (ch == '/' && remaining_starts_with(pointer, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          reconsume_in(State::Relative);
        }
        break;

      case State::PathOrAuthority:
        if (ch == '/') {
          state = State::Authority;
        } else {
          reconsume_in(State::Path);
        }
        break;

      case State::Relative:
        // The base is not null here: NoScheme returns without one, and SpecialRelativeOrAuthority
        // is entered only with one.
        url.scheme_ = base->scheme_;
        if (ch == '/' || (special() && ch == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          url.segments_ = base->segments_;
          // The base's query stays only for an empty reference or a bare fragment. A reference
          // with a path drops it below, along with the last segment, so "c" against "/a/b?q" gives
          // "/a/c".
          url.query_ = base->query_;
          if (ch == '?') {
            start_query();
          } else if (ch == '#') {
            start_fragment();
          } else if (!eof) {
            url.query_.reset();
            shorten_path(url);
            reconsume_in(State::Path);
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (ch == '/' || ch == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state = State::Authority;
        } else {
          copy_authority(url, *base);
          reconsume_in(State::Path);
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (ch == '/' && remaining_starts_with(pointer, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          reconsume_in(State::SpecialAuthorityIgnoreSlashes);
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          reconsume_in(State::Authority);
        }
        break;

      case State::Authority:
        if (ch == '@' && !eof) {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // Only the first colon separates user from password; later ones are encoded as part of
            // the password, even after another "@".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, static_cast<unsigned char>(b),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::Host:
        // Colons within brackets belong to an IPv6 address and do not start a port.
        if (ch == ':' && !eof && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special());
          if (!host) return std::nullopt;
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          // Leaves the delimiter for PathStart to read.
          --pointer;
          if (special() && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.host_kind_ = HostKind::Empty;
            url.host_.clear();
          } else {
            auto host = parse_host(buffer, !special());
            if (!host) return std::nullopt;
            set_host(url, std::move(*host));
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          buffer.push_back(ch);
        }
        break;

      case State::Port:
        if (!eof && is_digit(ch)) {
          buffer.push_back(ch);
        } else if (eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, which also keeps the sum from overflowing on long input.
              // Leading zeros do no harm: "00080" is 80.
              if (port > 65535) return std::nullopt;
            }
            const auto fallback = default_port(url.scheme_);
            if (fallback && *fallback == port)
              url.port_.reset();
            else
              url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          reconsume_in(State::PathStart);
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        // Set here as well because a relative reference reaches this state from NoScheme with no
        // scheme of its own.
        url.scheme_ = "file";
        url.host_kind_ = HostKind::Empty;
        url.host_.clear();
        if (ch == '/' || ch == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          if (ch == '?') {
            start_query();
          } else if (ch == '#') {
            start_fragment();
          } else if (!eof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(pointer))))
              shorten_path(url);
            else
              url.segments_.clear();
            reconsume_in(State::Path);
          }
        } else {
          reconsume_in(State::Path);
        }
        break;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_kind_ = base->host_kind_;
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(pointer))) &&
                !base->segments_.empty() && is_normalized_windows_drive_letter(base->segments_[0]))
              url.segments_.push_back(base->segments_[0]);
          }
          reconsume_in(State::Path);
        }
        break;

      case State::FileHost:
        if (eof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          // The delimiter is read again by the state chosen below, whichever branch is taken.
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first segment
          } else if (buffer.empty()) {
            url.host_kind_ = HostKind::Empty;
            url.host_.clear();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (host->serialized == "localhost") host = Host{HostKind::Empty, ""};
            set_host(url, std::move(*host));
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (ch != '/' && ch != '\\') --pointer;
        } else if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (!eof) {
          state = State::Path;
          if (ch != '/') --pointer;
        }
        break;

      case State::Path:
        if (eof || ch == '/' || (special() && ch == '\\') || ch == '?' || ch == '#') {
          const bool slash = ch == '/' || (special() && ch == '\\');
          // A segment is complete. The dot tests come before it is stored, so dot segments never
          // enter the list.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // With no slash after "..", an empty segment keeps the path ending in a slash:
            // "/a/b/.." gives "/a/". The "." case below does the same, and a "." followed by a
            // slash adds nothing.
            if (!slash) url.segments_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.segments_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment can be a drive letter; its "|" is rewritten so that later
            // tests for the normalized form recognize it.
            if (url.scheme_ == "file" && url.segments_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.segments_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (ch == '?') {
            start_query();
          } else if (ch == '#') {
            start_fragment();
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(ch), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch == ' ') {
          // Spaces in an opaque path stay as they are, except one directly before "?" or "#",
          // which is escaped: "foo:a b ?q" becomes "foo:a b%20?q".
          const bool before_query_or_fragment = remaining_starts_with(pointer, '?') || remaining_starts_with(pointer, '#');
          *url.opaque_path_ += before_query_or_fragment ? "%20" : " ";
        } else if (!eof) {
          append_encoded(*url.opaque_path_, static_cast<unsigned char>(ch), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        // The query is collected raw and encoded in one go. The choice of set needs the scheme,
        // which is known by now; only special URLs escape the apostrophe.
        if (eof || ch == '#') {
          *url.query_ += encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (ch == '#') {
            start_fragment();
          }
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::Fragment:
        // Nothing ends a fragment but the end of input, so a further "#" is kept as an ordinary
        // character.
        if (!eof) append_encoded(*url.fragment_, static_cast<unsigned char>(ch), EncodeSet::Fragment);
        break;
    }
  }
  return url;
}

// ---- Url -------------------------------------------------------------------

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::string> Url::host() const {
  if (host_kind_ == HostKind::None) return std::nullopt;
  return host_;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

// Every segment brings its own leading slash, so no segments give "" and one empty segment gives
// "/".
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_ + ":";
  if (host_kind_ != HostKind::None) {
    out += "//";
    // A password without a user name is still written, as ":p@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = parse_url(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

// None removes the query, while an empty text leaves a bare "?". A "#" in the value is escaped and
// cannot start a fragment. A leading "?" is kept as data, so pass the text without it. Unlike the
// parser, this does not trim spaces at the ends; they become "%20".
void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    return;
  }
  query_ = encode(cleaned_text(*query), is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

// As with the query, none removes the fragment and an empty text leaves a bare "#".
void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    return;
  }
  fragment_ = encode(cleaned_text(*fragment), EncodeSet::Fragment);
}

// ---- Free functions --------------------------------------------------------

std::optional<Url> parse_url(std::string_view input) { return UrlParser::parse(input, nullptr); }

// An absolute reference ignores the base, apart from the case of an equal special scheme without
// "//".
std::optional<Url> join_url(const Url& base, std::string_view reference) { return UrlParser::parse(reference, &base); }

// Expects a lower-case scheme, as the parser stores it. Schemes without an entry, file included,
// give none, so the parser keeps any port written for them.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace launcher_core
