#pragma once
// The small field rules that the documents share. Each holds, or fails with a
// sentence that starts in lower case and has no full stop; the caller puts
// its own words in front.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/expected.h"

namespace launcher_core {

// A value shown quoted in a message: in double quotes; a double quote and a
// backslash each get a backslash; tab, carriage return, line feed and NUL are
// \t, \r, \n and \0; other controls, combining marks and characters that are
// not printable are \u{hex} (lowercase, no leading zeros). A byte that is not
// UTF-8 is shown as \u{fffd}.
std::string quoted_form(std::string_view value);

// 1 to max_length bytes; the first a-z or 0-9, every further a-z, 0-9 or "-".
bool is_valid_id(std::string_view text, std::size_t max_length);

inline constexpr std::size_t max_game_id_length = 63;
inline constexpr std::size_t max_channel_length = 32;

// "game id {quoted} is not lowercase letters, digits and dashes" unless
// is_valid_id(id, 63).
Expected<void, std::string> check_game_id(std::string_view id);

// "channel {quoted} is not lowercase letters, digits and dashes" unless
// is_valid_id(channel, 32).
Expected<void, std::string> check_channel(std::string_view channel);

// Counts Unicode scalar values: "{label} is empty" below the minimum,
// "{label} is longer than {maximum} characters" above the maximum.
Expected<void, std::string> check_text_length(std::string_view label, std::string_view text, std::size_t minimum,
                                              std::size_t maximum);

// The text parses as a URL (WHATWG) with the scheme "https":
// else "{quoted} is not an https URL".
Expected<void, std::string> check_https_url(std::string_view text);

// "{quoted} is not a URL" when the text does not parse; else the scheme must
// be https (or http on the host localhost or 127.0.0.1) and the URL must have
// neither query nor fragment: "{quoted} is not an https address".
Expected<void, std::string> check_https_address(std::string_view text);

// "{quoted} is not a URL" when the text does not parse; else the scheme rule
// of an address, the path exactly "/" and no query: "{quoted} is not an https
// origin".
Expected<void, std::string> check_https_origin(std::string_view text);

}  // namespace launcher_core
