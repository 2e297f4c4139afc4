/*
 * Parses link text strictly, tests its scheme and host, and hands accepted links to the desktop;
 * open_url_guarded runs the check itself, so callers need not call url_may_open first.
 */
#include "launcher/ui_kit/url_guard.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "core/log/log.h"

namespace olvane_launcher {
namespace {

QUrl strict_url(std::string_view text) {
  return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
}

bool allowed(const QUrl& url) {
  // Empty text ends here, since an empty QUrl is not valid.
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("https")) return true;
  // host() leaves out the port, so localhost on port 8080 passes as well.
  return scheme == QLatin1String("http") &&
         (url.host() == QLatin1String("localhost") || url.host() == QLatin1String("127.0.0.1"));
}

}  // namespace

bool url_may_open(std::string_view text) {
  // Control characters and blanks never belong in a link we hand on.
  for (char c : text) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as blanks.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return allowed(strict_url(text));
}

UrlOpening open_url_guarded(std::string_view text) {
  if (url_may_open(text)) return QDesktopServices::openUrl(strict_url(text)) ? UrlOpening::Opened : UrlOpening::Failed;
  const QUrl url = strict_url(text);
  const auto log = launcher_core::log::target("olvane_launcher::ui");
  if (url.isValid() && !url.scheme().isEmpty()) {
    log->warn("not opening a link with the scheme \"{}\"", url.scheme().toStdString());
  } else {
    log->warn("not opening a link that is not a valid URL");
  }
  return UrlOpening::Refused;
}

}  // namespace olvane_launcher
