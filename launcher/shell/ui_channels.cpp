/*
 * Turns channel senders into plain callbacks and adds yes-or-no questions on top. A question is a
 * channel of one bool with two owners: the reply half travels inside the UiRequest, the answer
 * half stays with the asker. A reply that is dropped closes the channel, which ends the asker's
 * wait just as an answer does.
 */
#include "launcher/shell/ui_channels.h"

#include <boost/asio/io_context.hpp>

namespace olvane_launcher {

namespace detail {

boost::asio::any_io_executor ui_channel_executor() {
  // Never run, and never destroyed: a channel may outlive every other
  // static object.
  static boost::asio::io_context* const context = new boost::asio::io_context(1);
  return context->get_executor();
}

}  // namespace detail

// Closes the replaced question's channel first: its ConfirmAnswer still shares the channel, so
// merely dropping the pointer would leave that asker waiting.
ConfirmReply& ConfirmReply::operator=(ConfirmReply&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ConfirmReply::~ConfirmReply() {
  // Without an answer the asker's wait ends with no.
  if (channel_) channel_->close();
}

void ConfirmReply::send(bool yes) {
  if (!channel_) return;
  channel_->send(yes);
  channel_->close();
  // Makes a second send return early and leaves the destructor nothing to close.
  channel_.reset();
}

boost::asio::awaitable<bool> ConfirmAnswer::wait() {
  std::optional<bool> answer = co_await channel_->receive();
  co_return answer.value_or(false);
}

ConfirmQuestion make_confirm_question() {
  auto channel = std::make_shared<launcher_core::Channel<bool>>(detail::ui_channel_executor(), 1);
  return ConfirmQuestion{ConfirmReply(channel), ConfirmAnswer(channel)};
}

std::function<void()> notify_ui(ChangedSender sender) {
  return [sender = std::move(sender)] { sender.send(Unit{}); };
}

std::function<void(std::string_view)> request_open_url(UiRequestSender sender) {
  return [sender = std::move(sender)](std::string_view url) {
    sender.send(UiRequest{UiRequest::OpenUrl{std::string(url)}});
  };
}

ConfirmSent ask_ui_confirm(const UiRequestSender& sender, std::string title, std::string detail,
                           const char* confirm_label) {
  ConfirmQuestion question = make_confirm_question();
  ConfirmSent made;
  made.answer.emplace(std::move(question.answer));
  UiRequest request{UiRequest::Confirm{std::move(title), std::move(detail), confirm_label, std::move(question.reply)}};
  // A closed channel drops the request, and with it the reply: the answer is no.
  made.sent = sender.send(std::move(request));
  return made;
}

// Takes sent by value so that the coroutine keeps the answer alive while it is suspended.
boost::asio::awaitable<bool> wait_for_confirm_answer(ConfirmSent sent) {
  if (!sent.sent || !sent.answer) co_return false;
  const bool yes = co_await sent.answer->wait();
  co_return yes;
}

}  // namespace olvane_launcher
