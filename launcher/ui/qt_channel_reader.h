#pragma once
// Reading a UI channel on the Qt thread without polling: every send wakes the
// thread that made the reader through its event loop.
#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "launcher/shell/ui_channels.h"

namespace olvane_launcher {

template <class T>
class QtChannelReader {
 public:
  // `ready` runs on the thread that makes the reader, from its event loop,
  // when messages may be waiting or the stream may have ended (it may find
  // nothing). Bursts of sends give one call while an earlier one is pending.
  QtChannelReader(UiReceiver<T> receiver, std::function<void()> ready)
      : ready_(std::move(ready)), receiver_(std::move(receiver)) {
    receiver_.set_wake([this] {
      if (pending_.exchange(true)) return;
      QMetaObject::invokeMethod(
          &context_,
          [this] {
            pending_.store(false);
            // A copy, so that ready may destroy this reader.
            std::function<void()> ready = ready_;
            ready();
          },
          Qt::QueuedConnection);
    });
  }
  QtChannelReader(const QtChannelReader&) = delete;
  QtChannelReader& operator=(const QtChannelReader&) = delete;

  std::optional<T> try_receive() { return receiver_.try_receive(); }
  bool is_ended() const { return receiver_.is_ended(); }

 private:
  // Destroyed in reverse order: the receiver first (no sender calls the wake
  // after that, and the channel closes), the context last (Qt drops the
  // wake-ups still queued for it).
  QObject context_;
  std::atomic<bool> pending_{false};
  std::function<void()> ready_;
  UiReceiver<T> receiver_;
};

}  // namespace olvane_launcher
