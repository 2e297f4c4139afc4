/*
 * Serves compiled-in SVG assets to QML as images rasterised on request. The id is the asset's
 * path; its bytes go to Qt SVG, which draws them into a fresh image of the size worked out from
 * the request. An unserved path or unreadable SVG gives a null image and leaves `size` unwritten.
 */
#include "launcher/app/asset_images.h"

#include <QByteArray>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>

#include "launcher/shipped/shipped.h"

namespace olvane_launcher {

ShippedAssetImages::ShippedAssetImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ShippedAssetImages::requestImage(const QString& id, QSize* size, const QSize& requested) {
  const QByteArray path = id.toUtf8();
  auto bytes = ShippedAssets{}.load(std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
  if (!bytes) return {};
  // The bytes live for the whole run: no copy.
  QSvgRenderer renderer(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<qsizetype>(bytes->size())));
  if (!renderer.isValid()) return {};
  QSize wanted = renderer.defaultSize();
  if (requested.width() > 0 && requested.height() > 0) {
    wanted = requested;
  } else if (requested.width() > 0) {
    // With one side given, the other follows the asset's proportions in whole numbers: 400 x 115
    // asked for at width 200 gives 200 * 115 / 400 = 57.
    wanted = QSize(requested.width(), requested.width() * wanted.height() / wanted.width());
  } else if (requested.height() > 0) {
    wanted = QSize(requested.height() * wanted.width() / wanted.height(), requested.height());
  }
  QImage image(wanted, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so whatever the SVG leaves undrawn would show garbage
  // without this fill.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  if (size) *size = wanted;
  return image;
}

void install_shipped_assets(QQmlEngine& engine) {
  engine.addImageProvider(QString::fromLatin1(shipped_image_provider_id), new ShippedAssetImages());
}

}  // namespace olvane_launcher
