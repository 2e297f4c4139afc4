#pragma once
// The product wordmark from the compiled-in SVG, drawn in one colour: the
// document's shape is rendered at the item's size and every covered pixel
// takes `color`, whatever colours the document itself names.
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

namespace olvane_launcher {

class WordmarkItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY colorChanged)

 public:
  explicit WordmarkItem(QQuickItem* parent = nullptr);

  QColor color() const { return color_; }
  void set_color(const QColor& color);
  void paint(QPainter* painter) override;

  // The wordmark at this size in this colour (ARGB, premultiplied).
  static QImage tinted(QSize size, const QColor& color);

 Q_SIGNALS:
  void colorChanged();

 private:
  QColor color_ = Qt::white;
};

}  // namespace olvane_launcher
