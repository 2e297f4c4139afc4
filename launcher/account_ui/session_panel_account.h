#pragma once
// The sign-in card's view of the real account session: the PanelAccount over
// the shared AccountState, which the launcher hands to AccountPanel::create.
#include <memory>

#include "launcher/account/account.h"
#include "launcher/account_ui/panel_account.h"

namespace olvane_launcher::account_ui {

// The account session's snapshot in the card's terms.
CardSnapshot card_snapshot(const account::AccountSnapshot& snapshot);

// Every call goes to the account session's own operation on `state`: the
// snapshot, leaving account creation, reopening and cancelling the browser
// sign-in, the six e-mail requests, the browser sign-in's start and the
// discovery retry.
std::shared_ptr<PanelAccount> session_panel_account(account::SharedAccountState state);

}  // namespace olvane_launcher::account_ui
