/*
 * Runs the two header actions. Sign-out goes through a prompt whose callback starts a detached
 * task, while restart runs directly and reports failure through the view.
 */
#include "launcher/views/click_handlers.h"

#include <QCoreApplication>
#include <QQuickWindow>

#include "core/runtime/runtime.h"
#include "launcher/account/sign_out.h"
#include "launcher/self_update/self_update.h"
#include "launcher/ui/prompt_host.h"
#include "launcher/views/library_view.h"

namespace olvane_launcher {

void sign_out_clicked(QPointer<LibraryView> view) {
  if (!view) return;
  Prompt prompt;
  prompt.level = PromptLevel::Info;
  prompt.message = "Sign out of the launcher?";
  prompt.detail = "Games you started from the launcher stay signed in until you sign out in them.";
  prompt.answers = {"Sign out", "Cancel"};
  // The answer's task owns what the sign-out needs: it runs to its end even
  // when the view has gone meanwhile.
  auto runtime = view->shared.runtime;
  auto account = view->shared.account;
  prompt_host().open(view->window(), std::move(prompt),
                     [runtime, account](std::optional<std::size_t> index) {
                       // Index 0 is "Sign out", the first of the answers above, so their order
                       // matters. "Cancel" gives 1, and an empty index also differs from 0, so
                       // both leave the account signed in.
                       if (index != 0 || !runtime || !account) return;
                       launcher_core::spawn(runtime->executor(), account::sign_out(account), "olvane_launcher::ui");
                     });
}

void restart_clicked(QPointer<LibraryView> view) {
  if (!view || !view->shared.self_update || !*view->shared.self_update) return;
  auto outcome = restart_into_update(**view->shared.self_update, [] { QCoreApplication::quit(); });
  // The handle is tested again because the view may have gone during the restart call.
  if (!outcome && view) {
    view->error = outcome.error();
    view->notify();
  }
}

}  // namespace olvane_launcher
