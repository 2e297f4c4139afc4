#pragma once
// The UI's one global record. launch_ui sets it once, before any window or
// view exists, and nothing changes it afterwards; it is read on the UI thread
// only. Every view reaches the shared objects through its own copy of it
// (LibraryView::shared), never through the launch data.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/runtime.h"
#include "launcher/account/account.h"
#include "launcher/library/library.h"
#include "launcher/self_update/self_update.h"

namespace olvane_launcher {

inline constexpr char ui_font_family[] = ".SystemUIFont";

struct Shared {
  // The async run time: spawn background work on runtime->executor().
  std::shared_ptr<launcher_core::Runtime> runtime;
  // A name only; the QML root maps it to the platform's UI font.
  std::shared_ptr<const std::string> font_family = std::make_shared<const std::string>(ui_font_family);
  std::filesystem::path data_folder;
  SharedLibrary library;
  account::SharedAccountState account;
  std::optional<SharedSelfUpdate> self_update;
};

// The global; only valid once set_shared has run (launch_ui does it first).
const Shared& shared();
bool has_shared();

// Sets the global (launch_ui; tests that open windows without launch_ui).
void set_shared(Shared value);

// Drops the global and its references (tests, before their run time stops).
void clear_shared();

}  // namespace olvane_launcher
