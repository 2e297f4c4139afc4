/*
 * Gives QML read-only access to the theme through static getters, each reading one Palette or
 * Metrics entry. The Q_PROPERTY lines tie the QML names to the getters, and colours pass through
 * qt_colour on the way. The object stores no theme values of its own, so the instance that create
 * returns needs no setup.
 */
#pragma once
// The window's theme for QML: the palette and metrics of
// launcher/theme/theme.h as the singleton Theme of the Olvane module, so that
// QML names every colour and shared layout number instead of writing it:
//
//   import Olvane
//   Rectangle { color: Theme.raised; border.color: Theme.rule; x: Theme.pageMargin }
//
// Every property is a constant read from the one header.
#include <QColor>
#include <QObject>

#include "launcher/theme/theme.h"

// Only pointers to the engines appear here, so these declarations spare includers the QML engine
// headers.
class QJSEngine;
class QQmlEngine;

namespace olvane_launcher {

// The QColor of a palette entry.
QColor qt_colour(Rgba colour);

// A new theme entry needs two lines, a Q_PROPERTY and a getter of the name after READ; without the
// property QML can't see it. CONSTANT means there is no change signal: bindings read the value and
// are not told of a later change, so a getter must keep returning the same value.
class ThemeObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor page READ page CONSTANT)
  Q_PROPERTY(QColor raised READ raised CONSTANT)
  Q_PROPERTY(QColor rule READ rule CONSTANT)
  Q_PROPERTY(QColor darkButton READ darkButton CONSTANT)
  Q_PROPERTY(QColor text READ text CONSTANT)
  Q_PROPERTY(QColor body READ body CONSTANT)
  Q_PROPERTY(QColor muted READ muted CONSTANT)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QColor accentHover READ accentHover CONSTANT)
  Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
  Q_PROPERTY(QColor positive READ positive CONSTANT)
  Q_PROPERTY(QColor failure READ failure CONSTANT)
  Q_PROPERTY(QColor white READ white CONSTANT)
  Q_PROPERTY(QColor focusRing READ focusRing CONSTANT)
  Q_PROPERTY(QColor backdropWash READ backdropWash CONSTANT)
  Q_PROPERTY(QColor backdropSide READ backdropSide CONSTANT)
  Q_PROPERTY(QColor backdropClear READ backdropClear CONSTANT)
  Q_PROPERTY(QColor statusPill READ statusPill CONSTANT)
  Q_PROPERTY(QColor darkGlass READ darkGlass CONSTANT)
  Q_PROPERTY(QColor cardFrame READ cardFrame CONSTANT)
  Q_PROPERTY(QColor coverFrom READ coverFrom CONSTANT)
  Q_PROPERTY(QColor coverTo READ coverTo CONSTANT)
  Q_PROPERTY(qreal pageMargin READ pageMargin CONSTANT)
  Q_PROPERTY(qreal shelfGap READ shelfGap CONSTANT)
  Q_PROPERTY(qreal cardMinWidth READ cardMinWidth CONSTANT)
  Q_PROPERTY(qreal coverAspect READ coverAspect CONSTANT)
  Q_PROPERTY(qreal cardRadius READ cardRadius CONSTANT)
  Q_PROPERTY(qreal cardFrameWidth READ cardFrameWidth CONSTANT)
  Q_PROPERTY(qreal focusRingWidth READ focusRingWidth CONSTANT)

 public:
  // The parent defaults to null because create passes none; the QML engine takes ownership of the
  // singleton it gets from the factory.
  explicit ThemeObject(QObject* parent = nullptr) : QObject(parent) {}
  // The singleton's factory.
  static QObject* create(QQmlEngine* engine, QJSEngine* script_engine);

  // The getters are static, so C++ can call ThemeObject::page() without an instance, while the
  // property system calls them through the object.
  static QColor page() { return qt_colour(Palette::page); }
  static QColor raised() { return qt_colour(Palette::raised); }
  static QColor rule() { return qt_colour(Palette::rule); }
  // QML names are in camel case and palette names use underscores: dark_button is read as
  // Theme.darkButton.
  static QColor darkButton() { return qt_colour(Palette::dark_button); }
  static QColor text() { return qt_colour(Palette::text); }
  static QColor body() { return qt_colour(Palette::body); }
  static QColor muted() { return qt_colour(Palette::muted); }
  static QColor accent() { return qt_colour(Palette::accent); }
  static QColor accentHover() { return qt_colour(Palette::accent_hover); }
  // Reading Theme.onAccent is an ordinary property read; QML takes a name of this form as a signal
  // handler only where an object assigns to it.
  static QColor onAccent() { return qt_colour(Palette::on_accent); }
  static QColor positive() { return qt_colour(Palette::positive); }
  static QColor failure() { return qt_colour(Palette::failure); }
  static QColor white() { return qt_colour(Palette::white); }
  static QColor focusRing() { return qt_colour(Palette::focus_ring); }
  // qt_colour passes the alpha on as well, so a translucent palette entry stays translucent in
  // QML.
  static QColor backdropWash() { return qt_colour(Palette::backdrop_wash); }
  static QColor backdropSide() { return qt_colour(Palette::backdrop_side); }
  static QColor backdropClear() { return qt_colour(Palette::backdrop_clear); }
  static QColor statusPill() { return qt_colour(Palette::status_pill); }
  static QColor darkGlass() { return qt_colour(Palette::dark_glass); }
  static QColor cardFrame() { return qt_colour(Palette::card_frame); }
  static QColor coverFrom() { return qt_colour(Palette::cover_from); }
  static QColor coverTo() { return qt_colour(Palette::cover_to); }
  // The metrics skip qt_colour and convert straight to qreal, the floating-point type QML uses for
  // its numbers.
  static qreal pageMargin() { return Metrics::page_margin; }
  static qreal shelfGap() { return Metrics::shelf_gap; }
  static qreal cardMinWidth() { return Metrics::card_min_width; }
  static qreal coverAspect() { return Metrics::cover_aspect; }
  static qreal cardRadius() { return Metrics::card_radius; }
  static qreal cardFrameWidth() { return Metrics::card_frame_width; }
  static qreal focusRingWidth() { return Metrics::focus_ring_width; }
};

}  // namespace olvane_launcher
