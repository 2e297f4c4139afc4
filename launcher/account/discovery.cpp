/*
 * Fetches the discovery document with no lock held and stores the outcome under the lock; with
 * overlapping fetches, the last document to arrive stays.
 */
#include "launcher/account/discovery.h"

namespace olvane_launcher::account {

launcher_core::Task<void> refresh_discovery(SharedAccountState state) {
  auto fetched = co_await state->accounts.discovery();
  {
    auto locked = state->lock();
    DiscoveryState& discovery = locked->discovery;
    if (fetched) {
      discovery.status = DiscoveryState::Status::Loaded;
      discovery.document = std::move(*fetched);
    } else if (discovery.status != DiscoveryState::Status::Loaded) {
      discovery.status = DiscoveryState::Status::Failed;
      discovery.document.reset();
    }
  }
  state->notify();
}

launcher_core::Task<void> ensure_discovery(SharedAccountState state) {
  {
    // The block releases the lock before the wait below, so two callers may both get past this
    // test and each fetch.
    auto locked = state->lock();
    if (locked->discovery.usable()) co_return;
  }
  co_await refresh_discovery(std::move(state));
}

launcher_core::Task<void> load_discovery_task(SharedAccountState state) { co_await ensure_discovery(std::move(state)); }

}  // namespace olvane_launcher::account
