#pragma once
// The root view's part of the window that does not depend on the library
// page: the header (notice, update button, account area) and the choice of
// body, the sign-in card's lifetime and the one catalog refresh per sign-in.
// LibraryView::render reads the shared objects (read_root_inputs), hands
// them to render() and, while signed in, draws the library page below.
// Root.qml binds to the properties; nothing in QML decides.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "launcher/account/account.h"
#include "launcher/view_models/root_model.h"
#include "launcher/views/account_panel_view.h"

namespace olvane_launcher {

class Library;
class SelfUpdate;

// The system's user-interface font for the family name ".SystemUIFont";
// any other name as it stands.
QString qt_font_family(const std::string& family);

// One render's reads of the shared objects, one short lock after another:
// the signed-in answer, the account snapshot, the library's offline flag and
// the staged launcher update.
RootInputs read_root_inputs(account::AccountState& account, Library* library, const SelfUpdate* self_update,
                            const std::optional<std::string>& error);

class RootFrame : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  Q_PROPERTY(bool hasNotice READ has_notice NOTIFY changed)
  Q_PROPERTY(QString restartLabel READ restart_label NOTIFY changed)
  Q_PROPERTY(bool hasRestart READ has_restart NOTIFY changed)
  Q_PROPERTY(QString accountLabel READ account_label NOTIFY changed)
  Q_PROPERTY(bool hasAccount READ has_account NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signed_in NOTIFY changed)
  Q_PROPERTY(QObject* accountPanel READ account_panel NOTIFY accountPanelChanged)
  Q_PROPERTY(QString fontFamily READ font_family CONSTANT)

 public:
  // What a render does beyond its own state.
  struct Hooks {
    // Makes the sign-in card (AccountPanelView over the shared account).
    std::function<std::unique_ptr<AccountPanelView>()> make_card;
    // Moves keyboard focus to the root.
    std::function<void()> focus_root;
    // Starts one catalog refresh, detached.
    std::function<void()> spawn_refresh;
    // The header's two buttons.
    std::function<void()> sign_out_clicked;
    std::function<void()> restart_clicked;
  };

  RootFrame(QString font_family, Hooks hooks, QObject* parent = nullptr);
  ~RootFrame() override;

  // Applies one render's reads: the header, the card (made once while signed
  // out, dropped with focus to the root at a sign-in, then re-rendered), and
  // the refresh once per sign-in. Returns the model it drew.
  RootModel render(const RootInputs& inputs);

  Q_INVOKABLE void signOutClicked() {
    if (hooks_.sign_out_clicked) hooks_.sign_out_clicked();
  }
  Q_INVOKABLE void restartClicked() {
    if (hooks_.restart_clicked) hooks_.restart_clicked();
  }

  QString notice() const { return QString::fromStdString(model_.notice.value_or("")); }
  bool has_notice() const { return model_.notice.has_value(); }
  QString restart_label() const { return QString::fromStdString(model_.restart_label.value_or("")); }
  bool has_restart() const { return model_.restart_label.has_value(); }
  QString account_label() const { return QString::fromStdString(model_.account_label.value_or("")); }
  bool has_account() const { return model_.account_label.has_value(); }
  bool signed_in() const { return model_.body == RootBody::LibraryPage; }
  QObject* account_panel() const { return card_.get(); }
  AccountPanelView* card() const { return card_.get(); }
  QString font_family() const { return font_family_; }
  bool refresh_started() const { return refresh_started_; }

 Q_SIGNALS:
  void changed();
  void accountPanelChanged();

 private:
  QString font_family_;
  Hooks hooks_;
  RootModel model_;
  std::unique_ptr<AccountPanelView> card_;
  bool refresh_started_ = false;
  bool rendered_once_ = false;
};

}  // namespace olvane_launcher
