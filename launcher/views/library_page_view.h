#pragma once
// The library page's Qt view. The root view calls library_page() at every
// draw with a fresh list of game rows; the page model (plain data, decided
// in launcher/view_models) is brought into this object's properties and
// keyed list models in place: a card, a button or a paragraph whose key
// stays keeps its delegate, so the focused button, the hover and the
// shelf's scroll position survive the ten redraws a second of a download.
// LibraryPage.qml binds to it and decides nothing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "launcher/library/rows.h"
#include "launcher/ui_kit/focus.h"
#include "launcher/view_models/library_page.h"
#include "launcher/views/keyed_list_model.h"

namespace olvane_launcher {

// "#AARRGGBB", as QML reads a colour with alpha.
QString colour_text(const Rgba& colour);

// The rows of the keyed models (keys: element ids, game ids, paragraph
// numbers), exposed for the tests.
std::vector<KeyedRow> button_rows(const std::string& game_id, const std::vector<PlacedButton>& buttons);
std::vector<KeyedRow> card_rows(const PageModel& page);

class LibraryPageView : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasDetail READ has_detail NOTIFY changed)
  Q_PROPERTY(QString gameId READ game_id NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString tagline READ tagline NOTIFY changed)
  Q_PROPERTY(QString cover READ cover NOTIFY changed)
  Q_PROPERTY(QString statusKind READ status_kind NOTIFY changed)
  Q_PROPERTY(QString statusText READ status_text NOTIFY changed)
  Q_PROPERTY(bool hasBigText READ has_big_text NOTIFY changed)
  Q_PROPERTY(QString bigText READ big_text NOTIFY changed)
  Q_PROPERTY(QString blockLine READ block_line NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool hasNotice READ has_notice NOTIFY changed)
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  Q_PROPERTY(QString countText READ count_text NOTIFY changed)
  Q_PROPERTY(double cardWidth READ card_width NOTIFY changed)
  Q_PROPERTY(double coverHeight READ cover_height NOTIFY changed)
  Q_PROPERTY(bool focusRings READ focus_rings NOTIFY changed)
  Q_PROPERTY(QObject* blockButtons READ block_buttons CONSTANT)
  Q_PROPERTY(QObject* primaryButtons READ primary_buttons CONSTANT)
  Q_PROPERTY(QObject* secondaryButtons READ secondary_buttons CONSTANT)
  Q_PROPERTY(QObject* paragraphs READ paragraphs CONSTANT)
  Q_PROPERTY(QObject* cards READ cards CONSTANT)
  // The button that takes the keyboard focus when the focused one goes
  // away (its element id), and the handle that it binds.
  Q_PROPERTY(QString focusTarget READ focus_target NOTIFY focusTargetChanged)
  Q_PROPERTY(olvane_launcher::FocusHandle* replacementFocus READ replacement_focus CONSTANT)

 public:
  struct Hooks {
    // A press of an action button: the game's id and the action.
    std::function<void(const std::string& id, LibraryAction action)> action_clicked;
    // A click on a card.
    std::function<void(const std::string& id)> card_clicked;
    // The element id (objectName) of the item that holds the window's
    // keyboard focus, empty when none.
    std::function<QString()> focused_element;
  };

  explicit LibraryPageView(Hooks hooks = {}, QObject* parent = nullptr);
  ~LibraryPageView() override;

  // One draw: the page model of the rows for the selected game and the
  // window's width, applied in place. Returns the model.
  const PageModel& render(const std::vector<GameRow>& rows, const std::optional<std::string>& selected_game,
                          float viewport_width, bool focus_rings);
  const PageModel& model() const { return model_; }

  // Asks the shelf to scroll the card at the index into view, by as little
  // as it takes.
  void scroll_to_card(int index) { Q_EMIT scrollToCardRequested(index); }

  // A press of the button of that game and action (LibraryAction's value);
  // a number that names no action does nothing.
  Q_INVOKABLE void actionClicked(const QString& game_id, int action);
  Q_INVOKABLE void cardClicked(const QString& game_id);

  bool has_detail() const { return model_.detail.has_value(); }
  QString game_id() const { return detail_text(&DetailModel::id); }
  QString name() const { return detail_text(&DetailModel::name); }
  QString tagline() const { return detail_text(&DetailModel::tagline); }
  QString cover() const;
  QString status_kind() const;
  QString status_text() const { return detail_text(&DetailModel::status_text); }
  bool has_big_text() const { return model_.detail && model_.detail->block && model_.detail->block->big_text; }
  QString big_text() const;
  QString block_line() const;
  bool busy() const { return model_.detail && model_.detail->busy; }
  double progress() const { return model_.detail ? model_.detail->progress : 0.0; }
  bool has_notice() const { return model_.detail && model_.detail->notice; }
  QString notice() const;
  QString count_text() const { return QString::fromStdString(model_.count_text); }
  double card_width() const { return model_.card.width; }
  double cover_height() const { return model_.card.cover_height; }
  bool focus_rings() const { return focus_rings_; }
  KeyedListModel* block_buttons() const { return block_buttons_; }
  KeyedListModel* primary_buttons() const { return primary_buttons_; }
  KeyedListModel* secondary_buttons() const { return secondary_buttons_; }
  KeyedListModel* paragraphs() const { return paragraphs_; }
  KeyedListModel* cards() const { return cards_; }
  QString focus_target() const { return focus_target_; }
  FocusHandle* replacement_focus() const { return replacement_focus_; }

 Q_SIGNALS:
  void changed();
  void scrollToCardRequested(int index);
  void focusTargetChanged();

 private:
  // The button group (block, primary, secondary) that holds the key, or null.
  KeyedListModel* group_of(const QString& key) const;
  // When the focused button of `group` left it: the primary action button,
  // else the first button of the same group, else the page's first button;
  // empty when the page has no button that takes the focus. `group` may be
  // null (a request that waited).
  QString replacement_for(KeyedListModel* group) const;

  QString detail_text(std::string DetailModel::*field) const {
    return model_.detail ? QString::fromStdString((*model_.detail).*field) : QString();
  }

  Hooks hooks_;
  PageModel model_;
  bool focus_rings_ = false;
  KeyedListModel* block_buttons_;
  KeyedListModel* primary_buttons_;
  KeyedListModel* secondary_buttons_;
  KeyedListModel* paragraphs_;
  KeyedListModel* cards_;
  FocusHandle* replacement_focus_;
  QString focus_target_;
};

// The page as the root view draws it: the rows (their number is the count
// the shelf heading shows), the view's selection and focus-ring flag, and
// the window's viewport width.
const PageModel& library_page(LibraryPageView& page, const std::vector<GameRow>& rows,
                              const std::optional<std::string>& selected_game, float viewport_width,
                              bool focus_rings);

}  // namespace olvane_launcher
