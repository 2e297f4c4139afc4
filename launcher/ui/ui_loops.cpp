/*
 * Turns messages that arrive on channels into work on the main windows, on the thread that made
 * the loops. A wake-up from the reader runs a loop's on_ready, which may find several messages or
 * none, so each handler tests what try_receive gives. Change notices are gathered behind a timer
 * and end in one redraw, while URL requests, questions and show messages are handled one by one in
 * arrival order. A question's answer travels back later through the callback given to the prompt.
 */
#include "launcher/ui/ui_loops.h"

#include <memory>
#include <utility>

#include <QQuickWindow>

#include "core/log/log.h"
#include "launcher/ui/main_window.h"
#include "launcher/ui_kit/main_windows.h"
#include "launcher/ui_kit/url_guard.h"
#include "launcher/views/library_view.h"
#include "launcher/views/update_prompt.h"

namespace olvane_launcher {

// ---- changed ------------------------------------------------------------------

ChangedLoop::ChangedLoop(ChangedReceiver receiver, std::function<void()> redraw, QObject* parent,
                         std::chrono::milliseconds wait)
    : QObject(parent), redraw_(std::move(redraw)), reader_(std::move(receiver), [this] { on_ready(); }) {
  timer_.setSingleShot(true);
  timer_.setInterval(wait);
  connect(&timer_, &QTimer::timeout, this, [this] { on_timeout(); });
}

// Takes a single notice, just to learn that there is one. A wake-up whose notice an earlier drain
// already took finds nothing and starts no timer.
void ChangedLoop::on_ready() {
  // While the timer runs, new notices wait in the channel for its drain.
  if (timer_.isActive()) return;
  if (reader_.try_receive()) timer_.start();
}

void ChangedLoop::on_timeout() {
  // Drained before the redraw, not after: a notice sent while the redraw runs stays in the channel
  // and its wake-up starts another cycle, so that change is drawn too.
  while (reader_.try_receive()) {
  }
  // A copy: the redraw may end this loop's owner.
  std::function<void()> redraw = redraw_;
  redraw();
}

void redraw_main_windows() {
  for (QQuickWindow* window : main_windows()) {
    if (auto* view = window->findChild<LibraryView*>(QString(), Qt::FindDirectChildrenOnly)) view->notify();
    window->update();
  }
  show_update_prompt();
}

// ---- UI requests --------------------------------------------------------------

void show_url_opening(const std::string& url, UrlOpening opening) {
  LibraryView* view = nullptr;
  if (QQuickWindow* window = main_window()) {
    view = window->findChild<LibraryView*>(QString(), Qt::FindDirectChildrenOnly);
  }
  switch (opening) {
    case UrlOpening::Opened:
      if (view != nullptr) view->clear_url_notice();
      return;
    // A refused URL leaves an earlier failure notice standing.
    case UrlOpening::Refused: return;
    case UrlOpening::Failed:
      // The user pressed Play, a website or a waitlist button and nothing
      // else shows what happened: the address is theirs to open by hand.
      launcher_core::log::target("olvane_launcher::ui")->warn("the system could not open {}", url);
      if (view != nullptr) view->show_url_notice(url_failure_notice(url));
      return;
  }
}

PromptAnswer forward_confirm_answer(ConfirmReply reply) {
  // The reply is held through a shared pointer, so copies of the returned callable all answer
  // through the same one. Index 1 and a prompt closed without an index both send false.
  auto shared_reply = std::make_shared<ConfirmReply>(std::move(reply));
  return [shared_reply](std::optional<std::size_t> index) { shared_reply->send(index && *index == 0); };
}

UiRequestLoop::UiRequestLoop(UiRequestReceiver receiver, QObject* parent)
    : QObject(parent), reader_(std::move(receiver), [this] { on_ready(); }) {}

void UiRequestLoop::on_ready() {
  while (std::optional<UiRequest> request = reader_.try_receive()) {
    if (auto* open = std::get_if<UiRequest::OpenUrl>(&request->value)) {
      show_url_opening(open->url, open_url_guarded(open->url));
      continue;
    }
    auto& confirm = std::get<UiRequest::Confirm>(request->value);
    QQuickWindow* window = main_window();
    if (window == nullptr) {
      confirm.reply.send(false);
      continue;
    }
    Prompt prompt;
    prompt.level = PromptLevel::Info;
    prompt.message = std::move(confirm.title);
    prompt.detail = std::move(confirm.detail);
    // The confirm label must stay first: forward_confirm_answer takes index 0 as the yes.
    prompt.answers = {confirm.confirm_label, "Cancel"};
    prompt_host().open(*window, std::move(prompt), forward_confirm_answer(std::move(confirm.reply)));
  }
}

// ---- show ---------------------------------------------------------------------

ShowLoop::ShowLoop(ShowReceiver receiver, QObject* parent)
    : QObject(parent), reader_(std::move(receiver), [this] { on_ready(); }) {}

void ShowLoop::on_ready() {
  // The window is looked up anew for each message, so when opening one fails, the next message
  // tries again.
  while (reader_.try_receive()) {
    if (QQuickWindow* window = main_window()) {
      activate_window(*window);
    } else {
      open_main_window();
    }
  }
}

}  // namespace olvane_launcher
