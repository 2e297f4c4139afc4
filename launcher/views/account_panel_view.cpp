/*
 * Connects the account panel to QML: the panel holds the logic and the fields, and this view holds
 * the last drawn card as a keyed list model. A redraw request from the panel queues one render,
 * which takes a fresh card, updates the model by key and emits rendered. Clicks go the other way,
 * from an element id through the drawn card to the panel. Focus requests wait until QML has
 * registered the item they name. The panel and field words reach QML as strings, so those names
 * must match on both sides.
 */
#include "launcher/views/account_panel_view.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "launcher/ui_kit/focus.h"
#include "launcher/view_models/element_keys.h"

namespace olvane_launcher {

namespace {

using account_ui::CardElement;
using account_ui::Colour;
using account_ui::ElementStyle;
using account_ui::FocusTarget;
using account_ui::PanelField;

// An absent colour becomes an empty string, which tells QML that none is set.
QString colour(const std::optional<Colour>& value) {
  return value ? QString::fromStdString(colour_hex(*value)) : QString();
}

QString layout_name(account_ui::Layout layout) {
  switch (layout) {
    case account_ui::Layout::Block:
      return QStringLiteral("block");
    case account_ui::Layout::Column:
      return QStringLiteral("column");
    case account_ui::Layout::Row:
      return QStringLiteral("row");
    case account_ui::Layout::RowSpaceBetween:
      return QStringLiteral("space-between");
    case account_ui::Layout::RowCentred:
      return QStringLiteral("row-centred");
  }
  return QStringLiteral("block");
}

QString field_name(PanelField field) {
  const std::string_view word = field_word(field);
  return QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
}

// The reverse of field_name, found by comparing with each field's word, so the two cannot drift
// apart. A new PanelField must be added to this list, or its name is not found.
std::optional<PanelField> field_of(const QString& which) {
  for (PanelField field : {PanelField::Email, PanelField::Password, PanelField::PasswordAgain, PanelField::Code}) {
    if (which == field_name(field)) return field;
  }
  return std::nullopt;
}

// These names are the keys under which registerFocusItem stores the items; a name that differs
// from the one QML registers would leave the request pending.
QString target_name(FocusTarget target) {
  switch (target) {
    case FocusTarget::Panel:
      return QStringLiteral("panel");
    case FocusTarget::EmailField:
      return QStringLiteral("email");
    case FocusTarget::CodeField:
      return QStringLiteral("code");
  }
  return QStringLiteral("panel");
}

QVariantMap row_values(const CardElement& element) {
  const ElementStyle& style = element.style;
  QVariantMap values;
  values.insert(QStringLiteral("kind"), QString::fromUtf8(element_kind_name(element.kind).data(),
                                                          static_cast<int>(element_kind_name(element.kind).size())));
  values.insert(QStringLiteral("elementId"), QString::fromStdString(element.id));
  values.insert(QStringLiteral("text"), QString::fromStdString(element.text));
  // -1 stands for an element without a tab index.
  values.insert(QStringLiteral("tabIndex"), element.tab_index ? *element.tab_index : -1);
  values.insert(QStringLiteral("field"), element.field ? field_name(*element.field) : QString());
  values.insert(QStringLiteral("layout"), layout_name(style.layout));
  values.insert(QStringLiteral("fontSize"), style.font_size);
  values.insert(QStringLiteral("fontWeight"), style.font_weight);
  values.insert(QStringLiteral("textColour"), colour(style.text_colour));
  values.insert(QStringLiteral("hoverTextColour"), colour(style.hover_text_colour));
  values.insert(QStringLiteral("background"), colour(style.background));
  values.insert(QStringLiteral("borderWidth"), style.border_width);
  values.insert(QStringLiteral("borderColour"), colour(style.border_colour));
  values.insert(QStringLiteral("focusBorderColour"), colour(style.focus_border_colour));
  values.insert(QStringLiteral("radius"), style.corner_radius);
  values.insert(QStringLiteral("paddingTop"), style.padding.top);
  values.insert(QStringLiteral("paddingRight"), style.padding.right);
  values.insert(QStringLiteral("paddingBottom"), style.padding.bottom);
  values.insert(QStringLiteral("paddingLeft"), style.padding.left);
  values.insert(QStringLiteral("marginTop"), style.margin_top);
  values.insert(QStringLiteral("gap"), style.gap);
  values.insert(QStringLiteral("lineHeight"), style.line_height);
  values.insert(QStringLiteral("opacity"), style.opacity);
  values.insert(QStringLiteral("pointingHand"), style.pointing_hand);
  values.insert(QStringLiteral("fullWidth"), style.full_width);
  values.insert(QStringLiteral("wraps"), style.wraps);
  return values;
}

}  // namespace

// Calls itself for the children. Keys are unique only among siblings, so each level asks
// element_keys for its own list.
std::vector<KeyedRow> card_rows(const std::vector<CardElement>& elements) {
  const std::vector<std::string> keys = element_keys(elements);
  std::vector<KeyedRow> rows;
  rows.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    KeyedRow row;
    row.key = QString::fromStdString(keys[i]);
    row.values = row_values(elements[i]);
    row.children = card_rows(elements[i].children);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Lets the panel hand work to the UI thread. The work runs in a later turn of the event loop even
// when posted from that thread, and is dropped when there is no application object.
account_ui::UiPost ui_post() {
  return [](std::function<void()> work) {
    // The application object lives on the UI thread for the whole UI; a
    // queued call to it runs there. Posting is safe from any thread.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
  };
}

AccountPanelView::AccountPanelView(boost::asio::any_io_executor runtime,
                                   std::shared_ptr<account_ui::PanelAccount> account, QObject* parent)
    : QObject(parent),
      panel_(account_ui::AccountPanel::create(std::move(runtime), std::move(account), ui_post())),
      children_(new KeyedListModel(this)) {
  // The order must match the enumerators' values, because fieldView indexes field_views_ by the
  // field's number.
  const PanelField fields[] = {PanelField::Email, PanelField::Password, PanelField::PasswordAgain, PanelField::Code};
  for (int i = 0; i < 4; ++i) field_views_[i] = new TextFieldView(panel_->shared_field(fields[i]), this);
  // The handlers hold a QPointer, which turns null when the view is destroyed, so a late call does
  // nothing.
  QPointer<AccountPanelView> self(this);
  panel_->set_redraw_handler([self] {
    if (self) self->schedule_render();
  });
  panel_->set_focus_handler([self](FocusTarget target) {
    if (self) self->request_focus(target_name(target));
  });
  // The handlers are set by now. QML has not yet had a chance to register an item, so a focus
  // request made by focus_for_mode is kept in pending_focus_ and served on registration.
  render();
  panel_->focus_for_mode();
}

AccountPanelView::~AccountPanelView() {
  // The panel may outlive this view in a job's weak handle only; its hooks
  // must not reach a dead view.
  panel_->set_redraw_handler({});
  panel_->set_focus_handler({});
}

QString AccountPanelView::content() const {
  // Indexed by the number of card_.content: the names must stay in the order of that enum, and a
  // new value needs its name here.
  static const char* const names[] = {"connecting",     "unreachable", "browser-flow",   "sign-in",
                                      "create-account", "check-email", "reset-password", "choose-new-password"};
  return QString::fromLatin1(names[static_cast<int>(card_.content)]);
}

void AccountPanelView::render() {
  // Cleared first, so that a redraw requested during this render queues another one instead of
  // being lost.
  render_queued_ = false;
  // card_ is replaced before the signal, so handlers of rendered that read content() see the same
  // card as the list.
  card_ = panel_->card();
  children_->update(card_rows(card_.children));
  Q_EMIT rendered();
}

void AccountPanelView::schedule_render() {
  // Several redraw requests in one turn of the event loop end in a single render.
  if (render_queued_) return;
  render_queued_ = true;
  // The flag is tested again when the call runs: if render() was called directly in between, the
  // queued one has nothing left to do. With this as the context, Qt drops the call once the view
  // is gone.
  QMetaObject::invokeMethod(
      this, [this] { if (render_queued_) render(); }, Qt::QueuedConnection);
}

void AccountPanelView::activate(const QString& element_id) {
  const std::string id = element_id.toStdString();
  // The element as it was drawn: a click acts on what the user saw.
  if (const CardElement* element = card_.find(id)) {
    // find() points into card_, which a render replaces; the copy stays whole whatever the panel
    // does while it handles the click.
    const CardElement copy = *element;
    panel_->activate(copy);
  }
}

// The field belongs to the panel. An unknown name gives null, which the text, mask and placeholder
// getters below turn into an empty string or false.
TextField* AccountPanelView::field(const QString& which) const {
  const std::optional<PanelField> field = field_of(which);
  return field ? &panel_->field(*field) : nullptr;
}

TextFieldView* AccountPanelView::fieldView(const QString& which) const {
  const std::optional<PanelField> field = field_of(which);
  return field ? field_views_[static_cast<int>(*field)] : nullptr;
}

QString AccountPanelView::fieldText(const QString& which) const {
  TextField* f = field(which);
  return f ? QString::fromStdString(f->content()) : QString();
}

bool AccountPanelView::fieldMasked(const QString& which) const {
  TextField* f = field(which);
  return f != nullptr && f->masked();
}

QString AccountPanelView::fieldPlaceholder(const QString& which) const {
  TextField* f = field(which);
  return f ? QString::fromStdString(f->placeholder()) : QString();
}

void AccountPanelView::registerFocusItem(const QString& target, QQuickItem* item) {
  // A null item is stored too and clears the entry, so later requests for this target wait again.
  focus_items_[target] = item;
  // The fields are stops of the window's Tab order without a tab index; the
  // card marks them where it places them.
  if (item != nullptr && target != QLatin1String("panel")) Focus::of(item)->set_tab_stop(true);
  // Serves a request that came before the item existed, and clears it first so that it is served
  // once.
  if (item != nullptr && pending_focus_ == target) {
    pending_focus_.reset();
    item->forceActiveFocus(Qt::OtherFocusReason);
  }
}

void AccountPanelView::request_focus(const QString& target) {
  auto found = focus_items_.find(target);
  // An entry whose item is null counts as not registered, and the request is kept.
  if (found != focus_items_.end() && found->second) {
    pending_focus_.reset();
    found->second->forceActiveFocus(Qt::OtherFocusReason);
    return;
  }
  // One request is kept at a time: a newer one replaces it, so the last target asked for gets the
  // focus.
  pending_focus_ = target;
}

}  // namespace olvane_launcher
