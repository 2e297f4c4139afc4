#include "launcher/views/game_card.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTimer>

#include "launcher/library/library.h"

namespace olvane_launcher {

namespace {

// Hands one load's outcome to the UI thread exactly once: when the load task
// ends, or as "nothing" when the run time drops the task before its end (at
// shutdown), so that the map never keeps a request nobody answers.
class CoverDelivery {
 public:
  CoverDelivery(QPointer<QObject> view, CoverMap* covers, std::string sha256)
      : view_(std::move(view)), covers_(covers), sha256_(std::move(sha256)) {}
  CoverDelivery(const CoverDelivery&) = delete;
  CoverDelivery& operator=(const CoverDelivery&) = delete;
  ~CoverDelivery() {
    if (!delivered_) deliver(std::nullopt);
  }

  void deliver(std::optional<CoverImage> image) {
    delivered_ = true;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [view = view_, covers = covers_, sha256 = sha256_, image = std::move(image)]() mutable {
          CoverMap::cover_loaded(std::move(view), covers, std::move(sha256), std::move(image));
        },
        Qt::QueuedConnection);
  }

 private:
  QPointer<QObject> view_;
  CoverMap* covers_;
  std::string sha256_;
  bool delivered_ = false;
};

launcher_core::Task<void> cover_load_task(CoverMap::Loader loader, SharedLibrary library, std::string sha256,
                                          std::shared_ptr<CoverDelivery> delivery) {
  std::optional<CoverImage> image;
  try {
    image = co_await loader(std::move(library), sha256);
  } catch (const std::exception&) {
    // load_cover logs its own failures; an exception is one more "nothing".
  }
  delivery->deliver(std::move(image));
}

// The compiled-in bytes of a cover that the catalog in force names, with the
// type the catalog gives it; none for every other cover.
std::optional<CoverImage> compiled_in_cover(Library& library, const std::string& sha256) {
  const auto shipped = library.shipped_covers.find(sha256);
  if (shipped == library.shipped_covers.end() || !shipped->second) return std::nullopt;
  auto state = library.lock_state();
  for (const launcher_core::CatalogGame& game : state->catalog.games) {
    if (game.cover && game.cover->sha256 == sha256) return CoverImage{shipped->second, game.cover->type};
  }
  return std::nullopt;
}

}  // namespace

CoverMap::CoverMap(QObject& view, std::function<void()> notify, SharedLibrary library,
                   boost::asio::any_io_executor executor)
    : loader([](SharedLibrary shared, std::string sha256) { return load_cover(std::move(shared), std::move(sha256)); }),
      view_(&view),
      notify_(std::move(notify)),
      library_(std::move(library)),
      executor_(std::move(executor)) {}

SharedCover CoverMap::need(const std::string& sha256) {
  if (auto found = entries_.find(sha256); found != entries_.end()) return found->second;
  // A cover compiled into the program is at hand: the box that asks first
  // gets it now, so its decode starts at once and the first frame that shows
  // the box can show the picture. Every other cover is loaded on the run time.
  if (library_) {
    if (std::optional<CoverImage> compiled = compiled_in_cover(*library_, sha256)) {
      auto image = std::make_shared<EncodedCover>(*compiled->bytes, compiled->type);
      image->keep_ready_pictures(library_->cache_dir / "covers" / sha256);
      entries_.emplace(sha256, image);
      return image;
    }
  }
  // A view without a run time (some tests) loads nothing.
  if (!executor_) return nullptr;
  // Marked before the load starts: at most one load per cover at a time.
  entries_.emplace(sha256, nullptr);
  ++loads_started_;
  auto delivery = std::make_shared<CoverDelivery>(view_, this, sha256);
  start_task(executor_, cover_load_task(loader, library_, sha256, std::move(delivery)), std::nullopt,
             "olvane_launcher::ui");
  return nullptr;
}

void CoverMap::cover_loaded(QPointer<QObject> view, CoverMap* covers, std::string sha256,
                            std::optional<CoverImage> loaded) {
  if (loaded && loaded->bytes) {
    auto image = std::make_shared<EncodedCover>(*loaded->bytes, loaded->type);
    if (!view) return;
    if (covers->library_) image->keep_ready_pictures(covers->library_->cache_dir / "covers" / sha256);
    // Bytes that do not decode stay too: the placeholder shows, and they are
    // not loaded again.
    covers->entries_[sha256] = std::move(image);
    covers->notify_();
    return;
  }
  if (!view) return;
  // The view is the timer's context: a view that goes away cancels it.
  QTimer::singleShot(covers->retry_delay, view.data(), [view, covers, sha256] {
    if (!view) return;
    covers->entries_.erase(sha256);
    covers->notify_();
  });
}

CoverBoxModel game_card(CoverMap& covers, const GameRow& row, float letter_size) {
  CoverBoxModel model;
  model.letter = QString::fromStdString(placeholder_letter(row.name));
  model.letter_size = letter_size;
  if (row.cover) model.image = covers.need(row.cover->sha256);
  return model;
}

CoverSource::CoverSource(std::function<void()> notify, SharedLibrary library, boost::asio::any_io_executor executor,
                         QObject* parent)
    : QObject(parent),
      notify_(std::move(notify)),
      map_(
          *this,
          [this] {
            ++revision_;
            Q_EMIT changed();
            if (notify_) notify_();
          },
          std::move(library), std::move(executor)) {}

EncodedCover* CoverSource::cover(const QString& sha256) {
  if (sha256.isEmpty()) return nullptr;
  EncodedCover* image = map_.need(sha256.toStdString()).get();
  // The map owns its pictures; QML must never collect one.
  if (image != nullptr) QQmlEngine::setObjectOwnership(image, QQmlEngine::CppOwnership);
  return image;
}

void CoverSource::wait_for_decodes(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& [sha256, image] : map_.entries()) {
    // The boxes have asked for the sizes they draw at.
    if (image) image->wait_decoded(deadline);
  }
}

QString CoverSource::letter(const QString& name) const {
  return QString::fromStdString(placeholder_letter(name.toStdString()));
}

}  // namespace olvane_launcher
