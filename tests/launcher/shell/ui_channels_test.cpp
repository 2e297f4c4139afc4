/*
 * Tests the channels that carry requests and wake-ups from other threads to the user interface,
 * and the yes-or-no question built on them. Senders can be copied and the callbacks own one each,
 * so a stream ends once the last sender is gone and the queue has been emptied. The receiver polls
 * and may register a wake callback. A question travels through the request channel with its own
 * reply end, and a reply that is dropped or cannot be delivered counts as no.
 */
#include "launcher/shell/ui_channels.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/runtime.h"

namespace {

using namespace olvane_launcher;
using namespace std::chrono_literals;

TEST(UiChannels, OrderOfOneSenderAndEndOfStream) {
  UiChannel<UiRequest> channel = ui_request_channel();
  auto open_url = request_open_url(channel.sender);
  {
    // Destroys the channel's own sender at the end of the block, which leaves the copy inside
    // open_url as the last one.
    UiRequestSender dropped = std::move(channel.sender);
  }
  open_url("https://a.example/");
  // An empty address is passed on like the others; the channel does not filter.
  open_url("");
  open_url("https://b.example/");
  EXPECT_FALSE(channel.receiver.is_ended());

  std::vector<std::string> urls;
  while (auto request = channel.receiver.try_receive()) urls.push_back(std::get<UiRequest::OpenUrl>(request->value).url);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://a.example/", "", "https://b.example/"}));
  EXPECT_FALSE(channel.receiver.is_ended()) << "a sender still lives in the callback";

  open_url = nullptr;  // the last sender
  EXPECT_TRUE(channel.receiver.is_ended());
}

TEST(UiChannels, QueuedMessagesOutliveTheSenders) {
  UiChannel<Unit> channel = changed_channel();
  auto notify = notify_ui(std::move(channel.sender));
  notify();
  notify();
  notify = nullptr;
  // No sender is left, but two messages still wait, and the end is reported only once they are
  // taken.
  EXPECT_FALSE(channel.receiver.is_ended());
  EXPECT_TRUE(channel.receiver.try_receive());
  EXPECT_TRUE(channel.receiver.try_receive());
  EXPECT_FALSE(channel.receiver.try_receive());
  EXPECT_TRUE(channel.receiver.is_ended());
}

TEST(UiChannels, SendingAfterTheReceiverIsGoneDoesNothing) {
  UiChannel<Unit> channel = changed_channel();
  // A second sender, because the first moves into notify and the result of a send is to be checked
  // directly below.
  ChangedSender sender = channel.sender;
  auto notify = notify_ui(std::move(channel.sender));
  {
    ChangedReceiver gone = std::move(channel.receiver);
  }
  notify();  // returns normally
  EXPECT_FALSE(sender.send(Unit{}));
}

TEST(UiChannels, WakeIsCalledForEverySendAndAtTheEnd) {
  UiChannel<Unit> channel = show_channel();
  std::atomic<int> wakes{0};
  channel.receiver.set_wake([&wakes] { ++wakes; });
  EXPECT_EQ(wakes, 1) << "one call at once, for what came before";

  // The thread's function owns the only sender, so the stream ends when the thread does.
  std::thread other([sender = std::move(channel.sender)] {
    for (int i = 0; i < 100; ++i) sender.send(Unit{});
  });
  other.join();
  // 100 sends and the end of the stream.
  EXPECT_EQ(wakes, 102);
  int received = 0;
  while (channel.receiver.try_receive()) ++received;
  EXPECT_EQ(received, 100);
  EXPECT_TRUE(channel.receiver.is_ended());

  // The callback refers to wakes, which is destroyed before channel, so it is removed first.
  channel.receiver.set_wake(nullptr);
}

TEST(UiChannels, ManySendersFromManyThreads) {
  UiChannel<Unit> channel = changed_channel();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread gets a callback with its own copy of the sender.
    threads.emplace_back([notify = notify_ui(channel.sender)] {
      for (int i = 0; i < 1000; ++i) notify();
    });
  }
  for (auto& thread : threads) thread.join();
  int received = 0;
  while (channel.receiver.try_receive()) ++received;
  EXPECT_EQ(received, 8000);
}

// The asking side runs as a task, like the library's actions do.
class Confirm : public ::testing::Test {
 protected:
  // Blocks the calling thread until there is an answer, so whoever answers must be on another
  // thread.
  bool ask(UiRequestSender sender) {
    return launcher_core::block_on(
        runtime_.executor(),
        wait_for_confirm_answer(ask_ui_confirm(sender, "Uninstall Game?", "Its files are removed.", "Uninstall")));
  }

  // Answers the first Confirm that arrives with `answer` (nullopt: drops the
  // reply unanswered), on another thread.
  std::thread answer_with(UiRequestReceiver& receiver, std::optional<bool> answer) {
    // The receiver is captured by reference, so the thread must be joined before the channel goes
    // out of scope.
    return std::thread([&receiver, answer] {
      // Gives up after 500 pauses of 5ms, about two and a half seconds.
      for (int i = 0; i < 500; ++i) {
        if (auto request = receiver.try_receive()) {
          auto& confirm = std::get<UiRequest::Confirm>(request->value);
          EXPECT_EQ(confirm.title, "Uninstall Game?");
          EXPECT_EQ(confirm.detail, "Its files are removed.");
          EXPECT_STREQ(confirm.confirm_label, "Uninstall");
          // Without an answer the return destroys the request and its reply end with it, which the
          // asker sees as no.
          if (answer) confirm.reply.send(*answer);
          return;
        }
        std::this_thread::sleep_for(5ms);
      }
      ADD_FAILURE() << "no question arrived";
    });
  }

  launcher_core::Runtime runtime_{2, 1};
};

TEST_F(Confirm, AnswersReachTheAsker) {
  struct Case {
    std::optional<bool> answer;
    bool expected;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}, Case{std::nullopt, false}}) {
    UiChannel<UiRequest> channel = ui_request_channel();
    std::thread ui = answer_with(channel.receiver, c.answer);
    EXPECT_EQ(ask(channel.sender), c.expected);
    ui.join();
  }
}

TEST_F(Confirm, NoUiMeansNoAtOnce) {
  UiChannel<UiRequest> channel = ui_request_channel();
  {
    UiRequestReceiver gone = std::move(channel.receiver);
  }
  EXPECT_FALSE(ask(channel.sender));
}

TEST_F(Confirm, UiGoingAwayWithTheQuestionQueuedMeansNo) {
  UiChannel<UiRequest> channel = ui_request_channel();
  std::thread ui([receiver = std::move(channel.receiver)]() mutable {
    // Gives the asker time to queue its question first; the result is no in either order.
    std::this_thread::sleep_for(100ms);
    // Dropped while the question waits in it.
    UiRequestReceiver gone = std::move(receiver);
  });
  EXPECT_FALSE(ask(channel.sender));
  ui.join();
}

TEST_F(Confirm, ReplySentTwiceKeepsTheFirstAnswer) {
  ConfirmQuestion question = make_confirm_question();
  // The first send settles the answer and the second is ignored without an error, so code that
  // replies twice cannot turn a yes into a no.
  question.reply.send(true);
  question.reply.send(false);
  EXPECT_TRUE(launcher_core::block_on(runtime_.executor(), question.answer.wait()));
}

}  // namespace
