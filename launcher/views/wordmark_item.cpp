/*
 * Renders the compiled-in SVG at device resolution on each paint and recolours it through its
 * alpha. A change of colour, width or height only schedules a repaint, and no image is kept
 * between paints.
 */
#include "launcher/views/wordmark_item.h"

#include <QByteArray>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include "launcher/shipped/shipped.h"

namespace olvane_launcher {

WordmarkItem::WordmarkItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void WordmarkItem::set_color(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  update();
}

QImage WordmarkItem::tinted(QSize size, const QColor& color) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // An empty size makes a null image, on which a QPainter cannot start.
  if (size.isEmpty()) return image;
  const auto bytes = shipped_wordmark();
  QSvgRenderer renderer(
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  // Keep the shape's coverage, replace its colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // SourceIn scales the colour by the alpha already there: a half-covered edge pixel gets half of
  // it, an uncovered one stays transparent.
  painter.fillRect(image.rect(), color);
  return image;
}

void WordmarkItem::paint(QPainter* painter) {
  const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  // An item of 100 by 20 at ratio 1.5 is rendered at 150 by 30 pixels; the ratio set on the image
  // brings it back to 100 by 20 when drawn.
  const QSize pixels(qRound(width() * dpr), qRound(height() * dpr));
  QImage image = tinted(pixels, color_);
  image.setDevicePixelRatio(dpr);
  painter->drawImage(QPointF(0, 0), image);
}

}  // namespace olvane_launcher
