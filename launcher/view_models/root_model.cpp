/*
 * Pure decisions for one render: no state is kept here, so the caller must store the
 * refresh_started that root_step() returns and pass it to the next call.
 */
#include "launcher/view_models/root_model.h"

#include <algorithm>

namespace olvane_launcher {

RootModel root_model(const RootInputs& inputs) {
  RootModel model;
  const bool snapshot_signed_in = inputs.snapshot.account == account_ui::AccountStatus::SignedIn;
  if (inputs.error) {
    // The error wins even while offline, so the header holds one notice at a time.
    model.notice = *inputs.error;
  } else if (snapshot_signed_in && inputs.offline) {
    model.notice = std::string(RootText::offline_notice);
  }
  if (inputs.staged_version) model.restart_label = std::string(RootText::restart_prefix) + *inputs.staged_version;
  if (snapshot_signed_in) model.account_label = inputs.snapshot.label;
  model.body = inputs.signed_in ? RootBody::LibraryPage : RootBody::SignInCard;
  return model;
}

RootStep root_step(bool signed_in, bool has_card, bool refresh_started) {
  RootStep step;
  if (signed_in) {
    step.drop_card = has_card;
    step.focus_root = has_card;
    step.spawn_refresh = !refresh_started;
  } else {
    step.make_card = !has_card;
  }
  // Signing out clears the flag: renders that are in, in, out, in, starting from false, spawn a
  // refresh on the first and the last only.
  step.refresh_started = signed_in;
  return step;
}

std::optional<std::string> corrected_selection(const std::optional<std::string>& selected,
                                               const std::vector<std::string>& row_ids) {
  if (row_ids.empty()) return std::nullopt;
  if (selected && std::find(row_ids.begin(), row_ids.end(), *selected) != row_ids.end()) return selected;
  return row_ids.front();
}

}  // namespace olvane_launcher
