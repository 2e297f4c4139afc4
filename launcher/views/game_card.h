#pragma once
// Game cards and their covers. A card is one entry of the shelf: the cover
// box, the game's name and a one-line caption. The cover box (game_card) is
// also the large picture behind the game's detail.
//
// Covers are loaded lazily, once per cover for a root view: the first render
// that needs a cover the view has not asked for yet takes it at once when it
// is compiled into the program, or else marks it requested in the view's
// `covers` map and starts a load on the async run time; the load's
// end comes back to the UI thread (cover_loaded), which stores the picture
// and redraws, or, when nothing could be loaded, waits a minute and forgets
// the request, so that the next render that needs the cover tries again.
// Rendering never waits for a load; only a window about to show for the
// first time waits, briefly, for the decode of the pictures at hand
// (CoverSource::wait_for_decodes).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/runtime/runtime.h"
#include "launcher/library/covers.h"
#include "launcher/library/rows.h"
#include "launcher/views/cover_box.h"

namespace olvane_launcher {

// The cover box of one render: the placeholder letter, its size, and the
// picture to draw over it (null: the placeholder alone).
struct CoverBoxModel {
  QString letter;
  float letter_size = 22;
  SharedCover image;
};

// Letter sizes of the shelf's cards and of the detail's backdrop.
inline constexpr float card_letter_size = 22;
inline constexpr float backdrop_letter_size = 120;

// The covers map of one root view, and what a load needs. Used on the UI
// thread only; lives as long as its view.
class CoverMap {
 public:
  using Loader = std::function<launcher_core::Task<std::optional<CoverImage>>(SharedLibrary, std::string)>;

  // `view` is the root view that owns this map (its weak handle: loads that
  // end after it is gone drop their result); `notify` redraws it.
  CoverMap(QObject& view, std::function<void()> notify, SharedLibrary library,
           boost::asio::any_io_executor executor);

  // The lookup of game_card: the picture when it is loaded; otherwise null,
  // and a load starts when nobody has asked for the cover yet.
  SharedCover need(const std::string& sha256);

  // SHA-256 -> picture; a null picture is a load under way or a failed one
  // waiting out its minute.
  const std::unordered_map<std::string, SharedCover>& entries() const { return entries_; }

  // How long a failed load keeps its entry before the next render may try
  // again, and what loads a cover (load_cover); tests replace both.
  std::chrono::milliseconds retry_delay{std::chrono::seconds(60)};
  Loader loader;

  // How many loads this map has started.
  std::size_t loads_started() const { return loads_started_; }

  // The UI-thread end of one load, given the load's outcome (none when it
  // failed or ended without a result).
  static void cover_loaded(QPointer<QObject> view, CoverMap* covers, std::string sha256,
                           std::optional<CoverImage> loaded);

 private:
  QPointer<QObject> view_;
  std::function<void()> notify_;
  SharedLibrary library_;
  boost::asio::any_io_executor executor_;
  std::unordered_map<std::string, SharedCover> entries_;
  std::size_t loads_started_ = 0;
};

// The cover box of a row: its letter, and its picture through `covers` (a
// row without a cover never looks in the map).
CoverBoxModel game_card(CoverMap& covers, const GameRow& row, float letter_size);

// The covers map as QML sees it: one per root view (its child), handed to
// the library page, whose cover boxes (GameCover.qml) ask it for their
// picture and letter. `revision` changes whenever an entry does, so that
// every box asks again: one that was given nothing gets its picture once it
// is loaded, or starts the retry a minute after a failed load.
class CoverSource : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  // `notify` redraws the root view after an entry changed.
  CoverSource(std::function<void()> notify, SharedLibrary library, boost::asio::any_io_executor executor,
              QObject* parent = nullptr);

  CoverMap& map() { return map_; }
  int revision() const { return revision_; }

  // game_card's lookup for a SHA-256 text (an empty one asks for nothing):
  // the picture, or null.
  Q_INVOKABLE olvane_launcher::EncodedCover* cover(const QString& sha256);
  // The placeholder letter of a game's name.
  Q_INVOKABLE QString letter(const QString& name) const;

  // Waits on the UI thread, at most `limit` in all, for the decodes of the
  // pictures the map holds: a window about to show for the first time takes
  // the pictures that are at hand into its first frame. A picture that takes
  // longer shows when its decode ends, as it would without the wait.
  void wait_for_decodes(std::chrono::milliseconds limit);

  Q_SIGNAL void changed();

 private:
  std::function<void()> notify_;
  CoverMap map_;
  int revision_ = 0;
};

}  // namespace olvane_launcher
