#pragma once
// The sign-in card's Qt view over AccountPanel. At every render it takes the
// card from the panel (one snapshot of the account state) and brings its
// element lists up to date in place, keyed by element id, so that the focused
// field or button, the hover and the scroll survive the redraw. QML
// (AccountPanel.qml) binds to `children` and holds only layout and styling;
// every click comes back through activate() with the element's id.
//
// Keyboard focus: the panel asks for its own box, the e-mail field or the
// code field. The QML items register under "panel", "email", "password",
// "password-again" and "code"; a request for an item that does not exist yet
// is kept and applied when it registers.
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include "core/runtime/runtime.h"
#include "launcher/account_ui/account_panel.h"
#include "launcher/account_ui/panel_account.h"
#include "launcher/ui_kit/key_dispatcher.h"
#include "launcher/views/keyed_list_model.h"
#include "launcher/views/text_field_view.h"

namespace olvane_launcher {

class AccountPanelView : public QObject, public ActionTarget {
  Q_OBJECT
  Q_PROPERTY(QObject* children READ children CONSTANT)
  Q_PROPERTY(QString content READ content NOTIFY rendered)
  Q_PROPERTY(bool busy READ busy NOTIFY rendered)

 public:
  // A new card over `account` (mode SignIn, empty fields); its requests run
  // on `runtime`. Focus goes where the form starts as soon as the items
  // exist.
  AccountPanelView(boost::asio::any_io_executor runtime, std::shared_ptr<account_ui::PanelAccount> account,
                   QObject* parent = nullptr);
  ~AccountPanelView() override;

  QObject* children() const { return children_; }
  QString content() const;
  bool busy() const { return panel_->busy(); }
  account_ui::AccountPanel& panel() { return *panel_; }
  const account_ui::CardView& card() const { return card_; }

  // The card's action: account::Ignore (Up and Down inside the card) is
  // taken and does nothing.
  bool on_action(const Action& action) override { return std::holds_alternative<account::Ignore>(action); }

  // Reads the account state once and updates the lists.
  void render();

  // A click (or Space, or Enter) on the element with this id.
  Q_INVOKABLE void activate(const QString& element_id);
  // The text of a field ("email", "password", "password-again", "code").
  Q_INVOKABLE QString fieldText(const QString& which) const;
  Q_INVOKABLE bool fieldMasked(const QString& which) const;
  Q_INVOKABLE QString fieldPlaceholder(const QString& which) const;
  // The card's model of a field.
  TextField* field(const QString& which) const;
  // The view of a field, for its TextFieldBox; null for another name.
  Q_INVOKABLE olvane_launcher::TextFieldView* fieldView(const QString& which) const;
  // A focus target's item came into being (or is replaced); null clears it.
  Q_INVOKABLE void registerFocusItem(const QString& target, QQuickItem* item);

 Q_SIGNALS:
  void rendered();

 private:
  void schedule_render();
  void request_focus(const QString& target);

  std::shared_ptr<account_ui::AccountPanel> panel_;
  KeyedListModel* children_;
  account_ui::CardView card_;
  bool render_queued_ = false;
  // One view per field, in field order (email, password, again, code).
  TextFieldView* field_views_[4] = {nullptr, nullptr, nullptr, nullptr};
  std::optional<QString> pending_focus_;
  std::map<QString, QPointer<QQuickItem>> focus_items_;
};

// Posts work to the UI thread from any thread; dropped once the application
// is gone.
account_ui::UiPost ui_post();

// The card's element lists as keyed rows.
std::vector<KeyedRow> card_rows(const std::vector<account_ui::CardElement>& elements);

}  // namespace olvane_launcher
