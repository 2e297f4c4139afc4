#pragma once
// The root view of the main window as plain data: what its header shows and
// which body sits below it, decided from one read of each shared object, and
// the few decisions a render takes about the view's own state (the sign-in
// card's lifetime, the one catalog refresh per sign-in, the selected game).
// The Qt view reads the shared objects, calls these and binds the result; it
// decides nothing itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/account_ui/panel_account.h"

namespace olvane_launcher {

// What one render read of the shared objects, each under its own short lock.
struct RootInputs {
  // The signed-in answer (the body and the refresh follow it).
  bool signed_in = false;
  // The account snapshot (the account area and the offline notice follow it;
  // it is a separate read and can disagree with `signed_in` for one frame).
  account_ui::CardSnapshot snapshot;
  // The library's offline flag.
  bool offline = false;
  // The view's own error text (a failed restart into an update).
  std::optional<std::string> error;
  // The version of the launcher update that is staged, when one is.
  std::optional<std::string> staged_version;
};

enum class RootBody : std::uint8_t { SignInCard, LibraryPage };

struct RootModel {
  // The header's grey text, left of the buttons.
  std::optional<std::string> notice;
  // The text of the "restart" button, present while an update is staged.
  std::optional<std::string> restart_label;
  // The account label beside the green dot and "Sign out"; present exactly
  // when the snapshot is signed in (an empty label still shows the area).
  std::optional<std::string> account_label;
  RootBody body = RootBody::SignInCard;

  bool operator==(const RootModel&) const = default;
};

struct RootText {
  static constexpr std::string_view offline_notice = "Can't reach the download server. Installed games still play.";
  static constexpr std::string_view restart_prefix = "Restart to update the launcher to ";
  static constexpr std::string_view sign_out = "Sign out";
};

// The header and the body of one render. Never fails: what is missing leaves
// its element out. The notice is the view's error when it has one, else the
// offline text while the snapshot is signed in and the library offline.
RootModel root_model(const RootInputs& inputs);

// What a render does to the view's own state, from the signed-in answer, the
// card it holds and the signed-in answer of the previous render.
struct RootStep {
  bool make_card = false;      // signed out and no card yet: make one (it places focus itself)
  bool drop_card = false;      // signed in and a card is held: drop it
  bool focus_root = false;     // a card was dropped: keyboard focus goes to the root
  bool spawn_refresh = false;  // the first signed-in render since a sign-in: one catalog refresh
  bool refresh_started = false;  // the flag's value after the render
  bool operator==(const RootStep&) const = default;
};
RootStep root_step(bool signed_in, bool has_card, bool refresh_started);

// The selection as the signed-in body shows it: none without rows; the first
// row's id when nothing is selected or the id (compared byte for byte)
// matches no row; otherwise unchanged. Not written to the selection file.
std::optional<std::string> corrected_selection(const std::optional<std::string>& selected,
                                               const std::vector<std::string>& row_ids);

}  // namespace olvane_launcher
