#pragma once
// The account session of a player who is not signed in, for benchmarks that
// build a Library without an accounts host. Game hand-off files would go
// under `data`.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "launcher/library/account_services.h"

namespace olvane_bench {

inline launcher_core::Task<std::optional<olvane_launcher::GameSessionGrant>> no_session(std::string) {
  co_return std::nullopt;
}

inline olvane_launcher::AccountServices signed_out(const std::filesystem::path& data) {
  using namespace olvane_launcher;
  AccountServices services;
  services.data_folder = data;
  services.is_signed_in = [] { return false; };
  services.schedule_access_refresh = [](const std::string&, const launcher_core::Access&) {
    return AccessVerdict::Locked;
  };
  services.saved_waitlist_place = [](const std::string&) -> std::optional<account::WaitlistPlace> {
    return std::nullopt;
  };
  services.game_session = [](std::string id) { return no_session(std::move(id)); };
  services.with_subject = [](const std::string&, const std::function<void(const std::string&)>&) { return false; };
  services.handoff_path = [data](const std::string& id) { return data / "Handoff" / (id + ".json"); };
  services.remove_handoff_file = [](const std::string&) {};
  return services;
}

}  // namespace olvane_bench
