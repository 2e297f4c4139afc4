#pragma once
// The three UI-thread loops over the channels from background work and the
// instance listener. Each is a QObject on the UI thread that reads its
// channel without blocking, woken by every send; it stops reading once every
// sender is gone, and with it when it is destroyed.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QTimer>

#include "launcher/ui/qt_channel_reader.h"
#include "launcher/shell/ui_channels.h"
#include "launcher/ui_kit/prompt_host.h"
#include "launcher/ui_kit/url_guard.h"

namespace olvane_launcher {

// "Something changed": 100 ms after a notice that follows a quiet spell,
// takes every notice that came meanwhile and runs `redraw` once. A notice
// that arrives after that drain starts the next cycle.
class ChangedLoop : public QObject {
 public:
  ChangedLoop(ChangedReceiver receiver, std::function<void()> redraw, QObject* parent = nullptr,
              std::chrono::milliseconds wait = std::chrono::milliseconds(100));

  bool is_ended() const { return reader_.is_ended(); }

 private:
  void on_ready();
  void on_timeout();

  std::function<void()> redraw_;
  QTimer timer_;
  QtChannelReader<Unit> reader_;
};

// Re-renders every open main window in full (its LibraryView reads the
// shared objects afresh), then runs show_update_prompt.
void redraw_main_windows();

// Open a URL (through the URL guard), or ask a yes-or-no question on the
// main window: answers [confirm label, "Cancel"], true to the asker only for
// the confirm label. No main window: no at once. Questions do not hold the
// loop up: each answer goes back by itself.
class UiRequestLoop : public QObject {
 public:
  explicit UiRequestLoop(UiRequestReceiver receiver, QObject* parent = nullptr);

 private:
  void on_ready();
  QtChannelReader<UiRequest> reader_;
};

// What the window shows of a URL handed to the system: when the system could
// not open it, a warning record and the header's notice naming the address
// (url_failure_notice); a later URL that opens takes that notice away.
void show_url_opening(const std::string& url, UrlOpening opening);

// The answer of one prompt to its asker: true only for index 0.
PromptAnswer forward_confirm_answer(ConfirmReply reply);

// A wake-up from a second start: activates the main window, or opens one
// when none is open. Every message counts.
class ShowLoop : public QObject {
 public:
  explicit ShowLoop(ShowReceiver receiver, QObject* parent = nullptr);

 private:
  void on_ready();
  QtChannelReader<Unit> reader_;
};

}  // namespace olvane_launcher
