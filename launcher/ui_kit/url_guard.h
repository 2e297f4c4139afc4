#pragma once
// The one place where a text becomes "let the system open this": only a
// strictly parsed https URL, or an http URL whose host is exactly localhost
// or 127.0.0.1, is handed to the system's URL handler. Anything else (file:,
// javascript:, custom protocol handlers, unparsable text) is dropped with one
// warning record under olvane_launcher::ui naming its scheme only.
#include <string_view>

namespace olvane_launcher {

// Whether the guard lets the text through (no display needed).
bool url_may_open(std::string_view text);

enum class UrlOpening {
  Opened,   // the system took the URL
  Refused,  // the guard dropped it (logged here)
  Failed,   // the system could not open it (no browser, no handler)
};

// Opens the URL in the user's browser when the guard lets it through; the
// accepted text goes to the system unchanged.
UrlOpening open_url_guarded(std::string_view text);

}  // namespace olvane_launcher
