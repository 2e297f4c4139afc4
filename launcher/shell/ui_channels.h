#pragma once
// The channels that carry news from background work (tasks on the run time,
// the single-instance listener thread) to the UI thread:
// - changed_channel: "something changed, draw again" (unit messages);
// - ui_request_channel: open a URL, or ask the user a yes-or-no question;
// - show_channel: bring the main window forward (unit messages).
//
// Every channel is unbounded, multi-producer, single-consumer. Sending never
// waits and takes no lock a receiver holds, so it is fine under the sender's
// own lock; it fails only once the receiver is gone. Messages of one sender
// arrive in the order sent. Dropping the receiver closes the channel (queued
// messages are dropped with it); dropping every sender ends the receiver's
// stream after the queued messages.
//
// The receiving side knows nothing of the UI toolkit either: it takes a wake
// callable, called from the sending thread after every send and when the
// stream ends, which the UI side turns into an event on its own thread
// (launcher/ui/qt_channel_reader.h).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/runtime/channel.h"

namespace olvane_launcher {

// The message of the changed and show channels: it carries nothing.
struct Unit {};

namespace detail {

// The executor the UI channels are made with, on which nothing ever runs:
// the UI reads them without waiting, and a task that awaits one is resumed
// on its own executor. (Asio's system executor would serve as well, but the
// first channel made on it starts a pool of two threads per processor that
// nothing here uses.)
boost::asio::any_io_executor ui_channel_executor();

template <class T>
struct State {
  State() : channel(ui_channel_executor()) {}

  launcher_core::Channel<T> channel;
  std::atomic<std::size_t> senders{0};
  // Messages sent and not yet taken. A send counts after it has queued, so
  // this can dip below zero for a moment; once every sender is gone it is
  // exact.
  std::atomic<long> queued{0};
  std::mutex wake_mutex;
  std::function<void()> wake;

  void call_wake() {
    std::lock_guard lock(wake_mutex);
    if (wake) wake();
  }
};

}  // namespace detail

template <class T>
class UiSender;
template <class T>
class UiReceiver;

template <class T>
struct UiChannel {
  UiSender<T> sender;
  UiReceiver<T> receiver;
};

// A new unbounded channel with one sender and its receiver.
template <class T>
UiChannel<T> make_ui_channel();

// The sending end; copy it to get more senders.
template <class T>
class UiSender {
 public:
  UiSender(const UiSender& other) : state_(other.state_) { add(); }
  UiSender(UiSender&& other) noexcept = default;
  UiSender& operator=(const UiSender& other) {
    UiSender copy(other);
    *this = std::move(copy);
    return *this;
  }
  UiSender& operator=(UiSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~UiSender() { release(); }

  // Queues the message and wakes the receiver. False (and the message is
  // dropped) when the receiver is gone.
  bool send(T message) const {
    if (!state_->channel.send(std::move(message))) return false;
    state_->queued.fetch_add(1);
    state_->call_wake();
    return true;
  }

 private:
  friend UiChannel<T> make_ui_channel<T>();
  explicit UiSender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) { add(); }

  void add() { state_->senders.fetch_add(1); }
  void release() {
    if (!state_) return;
    if (state_->senders.fetch_sub(1) == 1) {
      // The last sender: the stream ends after what is queued.
      state_->channel.close();
      state_->call_wake();
    }
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

// The receiving end; move-only. Read it from one thread (or task) at a time.
template <class T>
class UiReceiver {
 public:
  UiReceiver(UiReceiver&& other) noexcept = default;
  UiReceiver& operator=(UiReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  UiReceiver(const UiReceiver&) = delete;
  UiReceiver& operator=(const UiReceiver&) = delete;
  ~UiReceiver() { release(); }

  // The next queued message, without waiting.
  std::optional<T> try_receive() {
    std::optional<T> message = state_->channel.try_receive();
    if (message) state_->queued.fetch_sub(1);
    return message;
  }

  // True once every sender is gone and nothing is queued any more.
  bool is_ended() const { return state_->channel.is_closed() && state_->queued.load() <= 0; }

  // For tasks: the next message, or nullopt once the stream has ended.
  boost::asio::awaitable<std::optional<T>> receive() {
    std::optional<T> message = co_await state_->channel.receive();
    if (message) state_->queued.fetch_sub(1);
    co_return message;
  }

  // Sets the callable that senders call, on their own thread, after every
  // send and when the stream ends; it must not block. It is also called once
  // at once, for what was sent before. An empty callable stops the calls;
  // once set_wake returns, no earlier callable runs any more.
  void set_wake(std::function<void()> wake) {
    {
      std::lock_guard lock(state_->wake_mutex);
      state_->wake = std::move(wake);
    }
    state_->call_wake();
  }

 private:
  friend UiChannel<T> make_ui_channel<T>();
  explicit UiReceiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->wake_mutex);
      state_->wake = nullptr;
    }
    state_->channel.close();
    // Drop what is queued now: a question's reply sender goes with it, so its
    // asker hears "no" instead of waiting for the last sender to go.
    while (state_->channel.try_receive()) {
    }
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
UiChannel<T> make_ui_channel() {
  auto state = std::make_shared<detail::State<T>>();
  return UiChannel<T>{UiSender<T>(state), UiReceiver<T>(state)};
}

struct ConfirmQuestion;
ConfirmQuestion make_confirm_question();

// The reply of a yes-or-no question: the sending half of a one-shot channel
// of one bool. Dropping it without an answer answers no.
class ConfirmReply {
 public:
  ConfirmReply(ConfirmReply&&) noexcept = default;
  ConfirmReply& operator=(ConfirmReply&&) noexcept;
  ConfirmReply(const ConfirmReply&) = delete;
  ConfirmReply& operator=(const ConfirmReply&) = delete;
  ~ConfirmReply();

  // Sends the answer; later calls do nothing. An asker that no longer waits
  // is no error.
  void send(bool yes);

 private:
  friend ConfirmQuestion make_confirm_question();
  explicit ConfirmReply(std::shared_ptr<launcher_core::Channel<bool>> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<launcher_core::Channel<bool>> channel_;
};

// The asker's half: waits for the one answer.
class ConfirmAnswer {
 public:
  // True only when the answer yes arrived; no, a dropped reply, or a reply
  // that was never sent give false.
  boost::asio::awaitable<bool> wait();

 private:
  friend ConfirmQuestion make_confirm_question();
  explicit ConfirmAnswer(std::shared_ptr<launcher_core::Channel<bool>> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<launcher_core::Channel<bool>> channel_;
};

struct ConfirmQuestion {
  ConfirmReply reply;
  ConfirmAnswer answer;
};

// A new one-shot reply channel.
ConfirmQuestion make_confirm_question();

// A message from background work to the UI thread.
struct UiRequest {
  // Open the URL in the user's default browser.
  struct OpenUrl {
    std::string url;
  };
  // Ask the user a yes-or-no question on the main window, with the answers
  // [confirm_label, "Cancel"]; true goes back on reply only for the confirm
  // label.
  struct Confirm {
    std::string title;
    std::string detail;
    // A fixed text of the program, such as "Uninstall".
    const char* confirm_label;
    ConfirmReply reply;
  };

  std::variant<OpenUrl, Confirm> value;
};

using ChangedSender = UiSender<Unit>;
using ChangedReceiver = UiReceiver<Unit>;
using UiRequestSender = UiSender<UiRequest>;
using UiRequestReceiver = UiReceiver<UiRequest>;
using ShowSender = UiSender<Unit>;
using ShowReceiver = UiReceiver<Unit>;

inline UiChannel<Unit> changed_channel() { return make_ui_channel<Unit>(); }
inline UiChannel<UiRequest> ui_request_channel() { return make_ui_channel<UiRequest>(); }
inline UiChannel<Unit> show_channel() { return make_ui_channel<Unit>(); }

// The callback "something changed" over one sender of the changed channel: it
// sends one unit message; once the UI is gone it does nothing.
std::function<void()> notify_ui(ChangedSender sender);

// The callback "open this URL" over one sender of the UI request channel: it
// sends OpenUrl with a copy of the text; once the UI is gone it does nothing.
std::function<void(std::string_view)> request_open_url(UiRequestSender sender);

// What ask_ui_confirm gives: the answer to wait for, and whether the
// question went out at all.
struct ConfirmSent {
  std::optional<ConfirmAnswer> answer;
  bool sent = false;
};

// Sends the user a yes-or-no question through the UI request channel. The
// sending and the waiting are apart so that a caller can ask while it holds a
// lock and wait once it has let go.
ConfirmSent ask_ui_confirm(const UiRequestSender& sender, std::string title, std::string detail,
                           const char* confirm_label);

// True only when the question went out and the user chose its label; when
// the UI is gone the answer is false at once. Await it on a task of the run
// time.
boost::asio::awaitable<bool> wait_for_confirm_answer(ConfirmSent sent);

}  // namespace olvane_launcher
