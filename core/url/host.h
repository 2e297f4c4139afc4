#pragma once
// Host parsing of the URL standard: IPv6 in brackets, opaque hosts of
// non-special URLs, and domains (percent-decoded, UTS #46 to ASCII) that
// become IPv4 addresses when they end in a number. Not for callers outside
// core/url.
#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.h"

namespace launcher_core::detail {

struct Host {
  HostKind kind;
  std::string serialized;
};

// The host of `input` as written between the authority's "@" and its port;
// none when it is not a valid host. `is_opaque` is true for non-special URLs.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace launcher_core::detail
