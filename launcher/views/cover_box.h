#pragma once
// The cover box: the 16:9 picture of a game on its card and, large, behind
// the game's detail. It paints, clipped to its rounded box, a 135-degree
// gradient, the game's initial over it, and the game's cover image scaled to
// cover the box once one has been loaded and decoded.
//
// The cover image reaches the box as an EncodedCover: the cover's bytes as
// loaded with their format, shared between the view's covers map and every
// box that shows them. It is decoded on a worker thread when a box first
// needs its pixels, only as large as that box needs, and again, larger, when
// a larger box asks; until the first decode ends (and for good when the
// bytes do not decode) the box shows its placeholder.
//
//   CoverBox {
//       letter: model.letter; letterSize: 22
//       cover: model.cover          // an EncodedCover, or null
//       radius: 10; borderWidth: 2; borderColor: "#F2C46D"
//   }
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>

#include "core/schema/catalog.h"

namespace olvane_launcher {

// The start and end points of a CSS linear gradient at `angle_degrees`
// (0 points up, 90 to the right, 180 down) over a box of `width` x
// `height`: the line through the box's centre, as long as the box's extent
// along that angle, |w sin a| + |h cos a|, so that the 0% and 100% colours
// fall on the box's far corners.
struct GradientLine {
  QPointF start;
  QPointF end;
};
GradientLine css_gradient_line(double angle_degrees, double width, double height);

// The placeholder of a game without a picture: the first character of its
// name upper-cased by the full Unicode mapping ("ß" gives "SS"); empty for
// an empty name or one that does not start with a well-formed character.
std::string placeholder_letter(std::string_view name);

// The part of an image of `image` size that, scaled with its aspect ratio
// kept, covers a box of `box` size exactly: the whole width or the whole
// height, centred on the other axis. Empty when either size is empty.
QRectF cover_source_rect(QSizeF image, QSizeF box);

// The largest image a cover decodes to, in pixels on each side; a larger
// picture is decoded scaled down to fit (a picture of many megapixels would
// take long and much memory for a box at most a window wide).
inline constexpr int max_cover_side = 4096;

// The reduction (1, 2, 4 or 8: the steps at which a JPEG decodes for a
// fraction of the work) at which a picture of `image` size, as it is shown,
// still covers a box of `box` device pixels; 1 for an unknown size.
int cover_reduction(QSize image, QSizeF box);

// One loaded cover: its bytes exactly as loaded and their format. Lives on
// the UI thread; shared by reference count. It is decoded only as large as
// the largest box that has asked for it needs (a card's box takes a picture
// a quarter or an eighth of a large cover's size), and again, larger, when a
// larger box asks.
class EncodedCover : public QObject, public std::enable_shared_from_this<EncodedCover> {
  Q_OBJECT
  Q_PROPERTY(bool decoded READ is_decoded NOTIFY decodedChanged)
  Q_PROPERTY(bool failed READ has_failed NOTIFY decodedChanged)

 public:
  // A copy of the bytes is taken: the toolkit image owns its bytes.
  EncodedCover(const std::string& bytes, launcher_core::CoverType type);

  // "JPEG", "PNG" or "WEBP".
  static const char* format_name(launcher_core::CoverType type);

  const QByteArray& bytes() const { return bytes_; }
  launcher_core::CoverType type() const { return type_; }

  // Starts a decode on a worker thread for a box of `box` device pixels
  // (none: the picture's full size) unless one that covers it has started;
  // the signal decodedChanged comes on the UI thread when it ends. An empty
  // box asks for nothing; after a failure nothing is asked again.
  void request_decode(std::optional<QSizeF> box = std::nullopt);
  // Waits on the UI thread, at most until `deadline`, for the latest decode
  // that request_decode started, and takes its pixels at once when it ends
  // in time (decodedChanged then comes now, not on a later turn). True when
  // that decode has been taken (or has failed) on return.
  bool wait_decoded(std::chrono::steady_clock::time_point deadline);
  bool is_decoded() const { return decoded_; }
  // The decode ended without an image (the bytes are not a picture of the
  // format, or it is too large to decode).
  bool has_failed() const { return failed_; }
  // The pixels; null until decoded, and for good after a failure.
  const QImage& image() const { return image_; }

  // Keeps the pixels of every decode as a ready picture beside `base` (the
  // cover's cache path) and takes them from there, without decoding, when a
  // ready picture made from these bytes reads whole (ready_picture.h).
  void keep_ready_pictures(std::filesystem::path base) { ready_base_ = std::move(base); }

  // Decodes the bytes as the format says, scaled down to fit
  // max_cover_side, and reduced for a box of `box` device pixels when one
  // is given. Blocking; any thread.
  static QImage decode(const QByteArray& bytes, launcher_core::CoverType type,
                       std::optional<QSizeF> box = std::nullopt);

  Q_SIGNAL void decodedChanged();

 private:
  // What a worker's decode hands back: the pixels, kept here until the UI
  // thread takes them (at its queued turn or in wait_decoded, which comes
  // first).
  struct Decode {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<QImage> image;
    std::uint64_t generation = 0;  // later decodes are larger
  };

  void finish(QImage image);
  void take(Decode& decode);

  // The ready picture for the box, or a decode that makes it.
  static QImage picture(const QByteArray& bytes, launcher_core::CoverType type, std::optional<QSizeF> box,
                        const std::optional<std::filesystem::path>& ready_base);

  QByteArray bytes_;
  std::optional<std::filesystem::path> ready_base_;
  std::shared_ptr<Decode> decode_;  // the latest decode started
  // The box the latest decode serves (none: the full size), and the
  // generation of the pixels held.
  std::optional<QSizeF> decode_box_;
  std::uint64_t held_generation_ = 0;
  launcher_core::CoverType type_;
  bool decoded_ = false;
  bool failed_ = false;
  QImage image_;
};

using SharedCover = std::shared_ptr<EncodedCover>;

// The painted cover box.
class CoverBox : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString letter READ letter WRITE set_letter NOTIFY changed)
  Q_PROPERTY(qreal letterSize READ letter_size WRITE set_letter_size NOTIFY changed)
  Q_PROPERTY(QString fontFamily READ font_family WRITE set_font_family NOTIFY changed)
  Q_PROPERTY(olvane_launcher::EncodedCover* cover READ cover WRITE set_cover NOTIFY changed)
  Q_PROPERTY(qreal radius READ radius WRITE set_radius NOTIFY changed)
  Q_PROPERTY(qreal borderWidth READ border_width WRITE set_border_width NOTIFY changed)
  Q_PROPERTY(QColor borderColor READ border_color WRITE set_border_color NOTIFY changed)
  // True while the cover's pixels are drawn over the placeholder.
  Q_PROPERTY(bool showsImage READ shows_image NOTIFY changed)

 public:
  explicit CoverBox(QQuickItem* parent = nullptr);

  static constexpr double gradient_angle = 135;

  QString letter() const { return letter_; }
  void set_letter(const QString& letter);
  qreal letter_size() const { return letter_size_; }
  void set_letter_size(qreal size);
  QString font_family() const { return font_family_; }
  void set_font_family(const QString& family);
  EncodedCover* cover() const { return cover_; }
  void set_cover(EncodedCover* cover);
  qreal radius() const { return radius_; }
  void set_radius(qreal radius);
  qreal border_width() const { return border_width_; }
  void set_border_width(qreal width);
  QColor border_color() const { return border_color_; }
  void set_border_color(const QColor& colour);
  bool shows_image() const;

  void paint(QPainter* painter) override;

  Q_SIGNAL void changed();

 protected:
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

 private:
  void update_soon();
  // Asks the cover for a picture as large as this box needs.
  void request_picture();
  // Takes a new value of a drawn property and redraws; nothing when it is
  // the same.
  template <class T>
  void assign(T& field, const T& value) {
    if (value == field) return;
    field = value;
    update_soon();
  }

  QString letter_;
  qreal letter_size_ = 22;
  QString font_family_;
  QPointer<EncodedCover> cover_;
  QMetaObject::Connection cover_connection_;
  qreal radius_ = 0;
  qreal border_width_ = 0;
  QColor border_color_ = Qt::transparent;
};

}  // namespace olvane_launcher
