#include "launcher/views/library_page_view.h"

#include <QVariantMap>

namespace olvane_launcher {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

const char* look_name(ButtonLookKind kind) {
  switch (kind) {
    case ButtonLookKind::Inert: return "inert";
    case ButtonLookKind::Accent: return "accent";
    case ButtonLookKind::Quiet: return "quiet";
    case ButtonLookKind::Secondary: return "secondary";
  }
  // Reached only by a value outside the enumeration; the switch has no default label, so compilers
  // can warn when a new kind is not handled.
  return "secondary";
}

}  // namespace

QString colour_text(const Rgba& colour) {
  return QString::fromStdString(colour_argb(colour));
}

std::vector<KeyedRow> button_rows(const std::string& game_id, const std::vector<PlacedButton>& buttons) {
  std::vector<KeyedRow> rows;
  rows.reserve(buttons.size());
  for (const PlacedButton& placed : buttons) {
    const ButtonLook& look = placed.look;
    QVariantMap values;
    values["elementId"] = text(placed.id);
    values["gameId"] = text(game_id);
    values["label"] = text(placed.button.label);
    // The action crosses as the enum's value; the press hands it back.
    values["action"] = static_cast<int>(placed.button.action);
    values["position"] = placed.position;
    values["look"] = QString::fromLatin1(look_name(look.kind));
    values["focusable"] = look.focusable;
    values["pointer"] = look.pointer;
    values["minWidth"] = look.min_width;
    values["paddingVertical"] = look.padding_vertical;
    values["paddingHorizontal"] = look.padding_horizontal;
    values["fontSize"] = look.font_px;
    values["fontWeight"] = look.weight;
    values["textColour"] = colour_text(look.text);
    values["background"] = colour_text(look.background);
    values["borderWidth"] = look.border_width;
    values["borderColour"] = colour_text(look.border);
    values["hoverTextColour"] = colour_text(look.hover_text);
    values["hoverBackground"] = colour_text(look.hover_background);
    values["hoverBorderColour"] = colour_text(look.hover_border);
    rows.push_back(KeyedRow{text(placed.id), std::move(values), {}});
  }
  return rows;
}

std::vector<KeyedRow> card_rows(const PageModel& page) {
  std::vector<KeyedRow> rows;
  rows.reserve(page.cards.size());
  for (const CardModel& card : page.cards) {
    QVariantMap values;
    values["gameId"] = text(card.id);
    values["elementId"] = text("game-" + card.id);
    values["name"] = text(card.name);
    values["cover"] = text(card.cover.value_or(""));
    values["caption"] = text(card.caption.text);
    values["captionColour"] = colour_text(card.caption.colour);
    values["selected"] = card.selected;
    // Keyed by game id, so a card keeps its delegate when the shelf is reordered, and a change of
    // selection only reports new values for the cards concerned.
    rows.push_back(KeyedRow{text(card.id), std::move(values), {}});
  }
  return rows;
}

LibraryPageView::LibraryPageView(Hooks hooks, QObject* parent)
    : QObject(parent),
      hooks_(std::move(hooks)),
      block_buttons_(new KeyedListModel(this)),
      primary_buttons_(new KeyedListModel(this)),
      secondary_buttons_(new KeyedListModel(this)),
      paragraphs_(new KeyedListModel(this)),
      cards_(new KeyedListModel(this)),
      replacement_focus_(new FocusHandle(this)) {}

LibraryPageView::~LibraryPageView() = default;

const PageModel& LibraryPageView::render(const std::vector<GameRow>& rows,
                                         const std::optional<std::string>& selected_game, float viewport_width,
                                         bool focus_rings) {
  PageModel next = library_page_model(rows, selected_game, viewport_width);
  const bool same = next == model_ && focus_rings == focus_rings_;
  model_ = std::move(next);
  focus_rings_ = focus_rings;
  if (same) return model_;

  // A button that holds the focus and leaves with this render (Install
  // replaced by Cancel, Uninstall gone once the game is) hands the focus
  // on, so Enter and the next Tab go on from where the user was.
  const QString focused = hooks_.focused_element ? hooks_.focused_element() : QString();
  KeyedListModel* focused_group = focused.isEmpty() ? nullptr : group_of(focused);

  static const DetailModel none;
  const DetailModel& detail = model_.detail ? *model_.detail : none;
  block_buttons_->update(button_rows(detail.id, detail.block_buttons));
  std::vector<PlacedButton> primary;
  if (detail.primary) primary.push_back(*detail.primary);
  primary_buttons_->update(button_rows(detail.id, primary));
  secondary_buttons_->update(button_rows(detail.id, detail.secondary));
  std::vector<KeyedRow> paragraph_rows;
  for (std::size_t i = 0; i < detail.paragraphs.size(); ++i) {
    QVariantMap values;
    values["text"] = text(detail.paragraphs[i]);
    paragraph_rows.push_back(KeyedRow{QString::number(i), std::move(values), {}});
  }
  paragraphs_->update(std::move(paragraph_rows));
  cards_->update(card_rows(model_));
  // The request waits while no button can take it (an uninstall that runs
  // shows none) and goes to the first one a later render brings, unless
  // the user moved the focus meanwhile (Tab drops it).
  const bool left = focused_group != nullptr && focused_group->index_of(focused) < 0;
  if (left || replacement_focus_->is_pending()) {
    const QString target = replacement_for(left ? focused_group : nullptr);
    // The handle is bound to the target's item first (when it exists), so
    // the request goes to it at once, else as soon as QML makes it.
    if (target != focus_target_) {
      focus_target_ = target;
      Q_EMIT focusTargetChanged();
    }
    if (left) replacement_focus_->focus();
  }
  Q_EMIT changed();
  return model_;
}

KeyedListModel* LibraryPageView::group_of(const QString& key) const {
  for (KeyedListModel* group : {block_buttons_, primary_buttons_, secondary_buttons_}) {
    if (group->index_of(key) >= 0) return group;
  }
  return nullptr;
}

QString LibraryPageView::replacement_for(KeyedListModel* group) const {
  // The status row's first button is the primary action: the primary
  // button, or the waitlist block's first.
  // The inert "Playing" pill is no stop and takes no focus.
  for (KeyedListModel* candidate : {primary_buttons_, block_buttons_, group != nullptr ? group : secondary_buttons_,
                                     secondary_buttons_}) {
    for (int i = 0; i < candidate->count(); ++i) {
      if (candidate->values_at(i).value(QStringLiteral("focusable")).toBool()) return candidate->key_at(i);
    }
  }
  return QString();
}

void LibraryPageView::actionClicked(const QString& game_id, int action) {
  const std::optional<LibraryAction> named = library_action_of(action);
  if (named && hooks_.action_clicked) hooks_.action_clicked(game_id.toStdString(), *named);
}

void LibraryPageView::cardClicked(const QString& game_id) {
  if (hooks_.card_clicked) hooks_.card_clicked(game_id.toStdString());
}

QString LibraryPageView::cover() const {
  return model_.detail && model_.detail->cover ? text(*model_.detail->cover) : QString();
}

QString LibraryPageView::status_kind() const {
  if (!model_.detail) return QString();
  switch (model_.detail->status_kind) {
    case StatusRowKind::Waitlist: return QStringLiteral("waitlist");
    case StatusRowKind::Primary: return QStringLiteral("primary");
    case StatusRowKind::Pill: return QStringLiteral("pill");
  }
  return QString();
}

// The dereferences are unchecked here, so has_big_text() must be true only when the detail, its
// block and the big text are all present.
QString LibraryPageView::big_text() const { return has_big_text() ? text(*model_.detail->block->big_text) : QString(); }

QString LibraryPageView::block_line() const {
  return model_.detail && model_.detail->block ? text(model_.detail->block->line) : QString();
}

// Relies on has_notice() in the same way, for the detail and its notice.
QString LibraryPageView::notice() const { return has_notice() ? text(*model_.detail->notice) : QString(); }

const PageModel& library_page(LibraryPageView& page, const std::vector<GameRow>& rows,
                              const std::optional<std::string>& selected_game, float viewport_width,
                              bool focus_rings) {
  return page.render(rows, selected_game, viewport_width, focus_rings);
}

}  // namespace olvane_launcher
