#pragma once
// The UI side of ShippedAssets: an image provider that draws the
// compiled-in SVG assets (the wordmark) with Qt SVG at the size asked for.
// QML reaches it as "image://shipped/wordmark.svg".
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

class QQmlEngine;

namespace olvane_launcher {

inline constexpr char shipped_image_provider_id[] = "shipped";

class ShippedAssetImages : public QQuickImageProvider {
 public:
  ShippedAssetImages();
  // The asset drawn at `requested` (its own size, 400 x 115, when empty or
  // invalid); a null image for a path ShippedAssets does not serve.
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

// Gives the engine the provider under shipped_image_provider_id (the engine
// owns it).
void install_shipped_assets(QQmlEngine& engine);

}  // namespace olvane_launcher
