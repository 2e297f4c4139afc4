#include "launcher/views/root_frame.h"

#include <QFontDatabase>

#include "launcher/account_ui/session_panel_account.h"
#include "launcher/library/library.h"
#include "launcher/self_update/self_update.h"

namespace olvane_launcher {

QString qt_font_family(const std::string& family) {
  if (family == ".SystemUIFont") return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  return QString::fromStdString(family);
}

RootInputs read_root_inputs(account::AccountState& account, Library* library, const SelfUpdate* self_update,
                            const std::optional<std::string>& error) {
  RootInputs inputs;
  // Two separate short locks: the body follows the first answer, the header
  // the snapshot; a change between them is drawn by the redraw it announces.
  inputs.signed_in = account::is_signed_in(account);
  inputs.snapshot = account_ui::card_snapshot(account::account_snapshot(account));
  if (library != nullptr) {
    auto state = library->lock_state();
    inputs.offline = state->offline;
  }
  inputs.error = error;
  if (self_update != nullptr) inputs.staged_version = staged_update_version(*self_update);
  return inputs;
}

RootFrame::RootFrame(QString font_family, Hooks hooks, QObject* parent)
    : QObject(parent), font_family_(std::move(font_family)), hooks_(std::move(hooks)) {}

RootFrame::~RootFrame() = default;

RootModel RootFrame::render(const RootInputs& inputs) {
  const RootModel model = root_model(inputs);
  const RootStep step = root_step(inputs.signed_in, card_ != nullptr, refresh_started_);
  if (!rendered_once_ || !(model == model_)) {
    model_ = model;
    rendered_once_ = true;
    Q_EMIT changed();
  }
  if (step.drop_card) {
    // The card goes with its fields and subscriptions; QML drops its items
    // first, so nothing draws a card that is gone.
    std::unique_ptr<AccountPanelView> gone = std::move(card_);
    Q_EMIT accountPanelChanged();
    gone.reset();
    if (step.focus_root && hooks_.focus_root) hooks_.focus_root();
  }
  if (step.make_card && hooks_.make_card) {
    card_ = hooks_.make_card();
    Q_EMIT accountPanelChanged();
  } else if (card_ != nullptr) {
    card_->render();
  }
  if (step.spawn_refresh && hooks_.spawn_refresh) hooks_.spawn_refresh();
  refresh_started_ = step.refresh_started;
  return model_;
}

}  // namespace olvane_launcher
