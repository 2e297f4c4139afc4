/*
 * Turns a cover's encoded bytes into pixels away from the UI thread and paints them over a
 * gradient and a letter. A box reports its size in device pixels when its cover or size changes;
 * the cover starts a decode only if the latest one is too small for that, numbers it and gives the
 * worker a shared slot. The result comes back through take(), reached from a queued UI-thread call
 * or from wait_decoded(), whichever runs first, and decodedChanged then repaints the connected
 * boxes. The slot's mutex guards only the image; the worker touches no member of the cover itself.
 */
#include "launcher/views/cover_box.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QBuffer>
#include <QCoreApplication>
#include <QFont>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QThreadPool>

#include "launcher/ui_kit/theme_object.h"
#include "core/unicode/unicode.h"
#include "launcher/views/ready_picture.h"

namespace olvane_launcher {

GradientLine css_gradient_line(double angle_degrees, double width, double height) {
  const double angle = angle_degrees * std::numbers::pi / 180.0;
  // The direction in screen coordinates (y grows downwards): 0 degrees is up.
  const double dx = std::sin(angle);
  const double dy = -std::cos(angle);
  // At 135 degrees dx and dy are both about 0.707. A 160 x 90 box then has a half length of 88.4
  // and an offset of 62.5 on each axis, so the line runs from (17.5, -17.5) to (142.5, 107.5): its
  // ends may lie outside the box.
  const double half_length = (std::abs(width * dx) + std::abs(height * dy)) / 2.0;
  const QPointF centre(width / 2.0, height / 2.0);
  const QPointF offset(dx * half_length, dy * half_length);
  return {centre - offset, centre + offset};
}

std::string placeholder_letter(std::string_view name) {
  if (name.empty()) return {};
  const auto first = launcher_core::unicode::decode_utf8(name, 0);
  if (!first) return {};
  return launcher_core::unicode::to_upper(first->scalar);
}

QRectF cover_source_rect(QSizeF image, QSizeF box) {
  if (image.isEmpty() || box.isEmpty()) return {};
  // The larger ratio wins, so neither axis falls short of the box. A 600 x 900 image in a 320 x
  // 180 box has scale 0.533, which shows 600 x 337.5 image pixels starting 281.25 from the top.
  const double scale = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  return {QPointF((image.width() - shown.width()) / 2.0, (image.height() - shown.height()) / 2.0), shown};
}

// ---- EncodedCover ------------------------------------------------------------

EncodedCover::EncodedCover(const std::string& bytes, launcher_core::CoverType type)
    : bytes_(bytes.data(), static_cast<qsizetype>(bytes.size())), type_(type) {}

const char* EncodedCover::format_name(launcher_core::CoverType type) {
  switch (type) {
    case launcher_core::CoverType::Jpeg:
      return "JPEG";
    case launcher_core::CoverType::Png:
      return "PNG";
    case launcher_core::CoverType::Webp:
      return "WEBP";
  }
  return "";
}

int cover_reduction(QSize image, QSizeF box) {
  if (image.isEmpty() || box.isEmpty()) return 1;
  // The scale that makes the picture cover the box.
  const double needed = std::max(box.width() / image.width(), box.height() / image.height());
  // Doubles while the next step still covers the box. A 1920 x 1080 picture for a 320 x 180 box
  // needs a scale of 0.167: a quarter (0.25) is enough, an eighth (0.125) is not, so the result is
  // 4.
  int reduction = 1;
  while (reduction < 8 && 1.0 / (reduction * 2) >= needed) reduction *= 2;
  return reduction;
}

QImage EncodedCover::decode(const QByteArray& bytes, launcher_core::CoverType type, std::optional<QSizeF> box) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  // The format comes from the catalog, never from the bytes.
  QImageReader reader(&buffer, format_name(type));
  // With detection left on, Qt may try other formats by looking at the content; off, bytes that
  // don't match the named format give a null image.
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid()) {
    QSize target = size;
    // The reduction is worked out on the picture as it is shown, turned
    // by its orientation; the scaled size is the file's own way round.
    const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
    if (box) target = size / cover_reduction(turned ? size.transposed() : size, *box);
    // The limit comes after the reduction and holds without a box too: 8000 x 6000 at full size
    // becomes 4096 x 3072.
    if (target.width() > max_cover_side || target.height() > max_cover_side) {
      target = target.scaled(max_cover_side, max_cover_side, Qt::KeepAspectRatio);
    }
    if (target != size) reader.setScaledSize(target);
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image;
}

QImage EncodedCover::picture(const QByteArray& bytes, launcher_core::CoverType type, std::optional<QSizeF> box,
                             const std::optional<std::filesystem::path>& ready_base) {
  if (!ready_base) return decode(bytes, type, box);
  const std::filesystem::path path = ready_picture_path(*ready_base, box);
  QImage image = read_ready_picture(path, bytes);
  if (!image.isNull()) return image;
  image = decode(bytes, type, box);
  // Written before the image is handed back, so on a miss a caller in wait_decoded() waits for
  // this as well.
  write_ready_picture(path, image, bytes);
  return image;
}

void EncodedCover::request_decode(std::optional<QSizeF> box) {
  if (box && box->isEmpty()) return;
  if (failed_) return;
  if (decode_) {
    // The decode under way (or done) already serves this box.
    if (!decode_box_) return;
    if (box && box->width() <= decode_box_->width() && box->height() <= decode_box_->height()) return;
    // The new decode must serve the earlier box too, so each axis takes the larger side: 320 x 180
    // followed by 200 x 300 gives 320 x 300. A request without a box stays without one, and once
    // that is stored no later request starts a decode.
    if (box) box = QSizeF(std::max(box->width(), decode_box_->width()), std::max(box->height(), decode_box_->height()));
  }
  decode_box_ = box;
  // Numbers start at 1 because held_generation_ starts at 0 and take() accepts only a higher one.
  const std::uint64_t generation = decode_ ? decode_->generation + 1 : 1;
  // A fresh slot each time: a worker still busy with the previous decode keeps writing to its own.
  decode_ = std::make_shared<Decode>();
  decode_->generation = generation;
  std::weak_ptr<EncodedCover> weak = weak_from_this();
  if (weak.expired()) {
    // Not shared (only tests make one so): decode here.
    decode_->image = picture(bytes_, type_, box, ready_base_);
    take(*decode_);
    return;
  }
  // The worker gets copies and a weak handle, so the cover may be destroyed while it runs. The
  // handle is locked only in the queued call, which keeps this task from destroying the cover on a
  // pool thread.
  QThreadPool::globalInstance()->start([weak, slot = decode_, bytes = bytes_, type = type_, box, ready = ready_base_] {
    QImage image = picture(bytes, type, box, ready);
    {
      std::lock_guard lock(slot->mutex);
      slot->image = std::move(image);
    }
    slot->done.notify_all();
    // Back to the UI thread; a cover that is gone by then drops the pixels.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, slot] {
          if (std::shared_ptr<EncodedCover> cover = weak.lock()) cover->take(*slot);
        },
        Qt::QueuedConnection);
  });
}

bool EncodedCover::wait_decoded(std::chrono::steady_clock::time_point deadline) {
  if (!decode_) return decoded_;
  if (held_generation_ >= decode_->generation) return true;
  // Holds its own reference because take() emits decodedChanged, and a handler that asks for a
  // larger picture replaces decode_.
  const std::shared_ptr<Decode> latest = decode_;
  {
    std::unique_lock lock(latest->mutex);
    if (!latest->done.wait_until(lock, deadline, [&] { return latest->image.has_value(); })) return false;
  }
  // take() locks the same non-recursive mutex, so the wait's lock has to be released first.
  take(*latest);
  return true;
}

void EncodedCover::take(Decode& decode) {
  // An older, smaller decode that ends after a larger one is dropped.
  if (decode.generation <= held_generation_) return;
  std::optional<QImage> image;
  {
    std::lock_guard lock(decode.mutex);
    // A moved-from optional still has a value, so a second take is stopped by the generation check
    // above, not by the test below.
    image = std::move(decode.image);
  }
  if (!image) return;
  // Recorded before the failure test, so a failed decode also counts as over for wait_decoded().
  held_generation_ = decode.generation;
  // A larger decode that fails keeps the smaller picture already shown.
  if (image->isNull() && !image_.isNull()) return;
  finish(std::move(*image));
}

void EncodedCover::finish(QImage image) {
  decoded_ = true;
  failed_ = image.isNull();
  image_ = std::move(image);
  // Emitted last, since handlers read the image and the flags straight away.
  Q_EMIT decodedChanged();
}

// ---- CoverBox -------------------------------------------------------------------

CoverBox::CoverBox(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setOpaquePainting(false);
}

void CoverBox::update_soon() {
  update();
  Q_EMIT changed();
}

void CoverBox::set_letter(const QString& letter) {
  assign(letter_, letter);
}

void CoverBox::set_letter_size(qreal size) {
  assign(letter_size_, size);
}

void CoverBox::set_font_family(const QString& family) {
  assign(font_family_, family);
}

void CoverBox::set_cover(EncodedCover* cover) {
  if (cover == cover_) return;
  disconnect(cover_connection_);
  cover_ = cover;
  if (cover) {
    // Connected before the request, because an unshared cover decodes inside that call and emits
    // at once.
    cover_connection_ = connect(cover, &EncodedCover::decodedChanged, this, &CoverBox::update_soon);
    request_picture();
  }
  update_soon();
}

void CoverBox::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
  // A move needs no new pixels. A box that was still empty when its cover was set gets its first
  // real request here.
  if (new_geometry.size() != old_geometry.size()) request_picture();
}

void CoverBox::request_picture() {
  if (!cover_) return;
  const qreal ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  cover_->request_decode(QSizeF(width() * ratio, height() * ratio));
}

void CoverBox::set_radius(qreal radius) {
  assign(radius_, radius);
}

void CoverBox::set_border_width(qreal width) {
  assign(border_width_, width);
}

void CoverBox::set_border_color(const QColor& colour) {
  assign(border_color_, colour);
}

// The box holds no share of the cover; the QPointer turns null when the cover is destroyed, and
// the placeholder shows again.
bool CoverBox::shows_image() const { return cover_ && !cover_->image().isNull(); }

void CoverBox::paint(QPainter* painter) {
  const QRectF outer(0, 0, width(), height());
  if (outer.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setPen(Qt::NoPen);

  QPainterPath outer_path;
  outer_path.addRoundedRect(outer, radius_, radius_);

  // The background fills the whole box, under the border.
  const GradientLine line = css_gradient_line(gradient_angle, outer.width(), outer.height());
  QLinearGradient gradient(line.start, line.end);
  gradient.setColorAt(0, qt_colour(Palette::cover_from));
  gradient.setColorAt(1, qt_colour(Palette::cover_to));
  painter->fillPath(outer_path, gradient);

  // The content (letter, then the picture over it) is clipped to the inside
  // of the border, whose corners are the outer radius less the border.
  const QRectF inner = outer.adjusted(border_width_, border_width_, -border_width_, -border_width_);
  // Radius 10 with border 2 gives 8; a border wider than the radius gives square inner corners
  // instead of a negative radius.
  const qreal inner_radius = std::max<qreal>(radius_ - border_width_, 0);
  QPainterPath inner_path;
  if (!inner.isEmpty()) inner_path.addRoundedRect(inner, inner_radius, inner_radius);
  painter->save();
  painter->setClipPath(inner_path);
  if (!letter_.isEmpty()) {
    QFont font(font_family_);
    // Qt needs a pixel size above zero, so a size that rounds to 0 becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(letter_size_))));
    font.setWeight(QFont::Bold);
    painter->setFont(font);
    painter->setPen(qt_colour(Palette::muted));
    painter->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, letter_);
  }
  if (shows_image()) {
    const QImage& image = cover_->image();
    // The crop is worked out from the decoded size, so a reduced picture shows the same part as
    // the full one.
    painter->drawImage(inner, image, cover_source_rect(QSizeF(image.size()), inner.size()));
  }
  // Lifts the clip before the border is drawn, as the border lies wholly outside it.
  painter->restore();

  if (border_width_ > 0 && border_color_.alpha() > 0) {
    // The border is the outer shape less the inner one. When it leaves no inside, inner_path is
    // empty and the whole rounded box is filled.
    painter->fillPath(outer_path.subtracted(inner_path), border_color_);
  }
}

}  // namespace olvane_launcher
