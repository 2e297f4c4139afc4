#pragma once
// The account session as the library uses it, over the shared account state.
#include "launcher/account/account.h"
#include "launcher/library/account_services.h"

namespace olvane_launcher {

// AccountServices whose every call goes to the shared account state.
AccountServices account_services(account::SharedAccountState state);

}  // namespace olvane_launcher
