// The UI side of the hand-over on the offscreen platform: the main window,
// wake-ups of the show channel, questions, and channel readers waking the
// Qt thread.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include "core/runtime/runtime.h"
#include "launcher/shell/qt_channel_reader.h"
#include "launcher/ui/launch_ui.h"
#include "launcher/ui/main_window.h"

namespace {

using namespace olvane_launcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Launches the UI in the test process and observes it through Qt's window lists, a grabbed image
// and mouse clicks, while the fixture keeps the sending ends of its channels. Each test first goes
// through application(), which builds the one QApplication on the first call and returns the same
// object later. Messages from other threads reach the UI through the Qt event loop, so their
// effects are awaited with QTest::qWaitFor. Windows would carry over between tests, so TearDown
// closes them, and SetUp relies on that when it waits for exactly one.
QApplication& application() {
  // QApplication keeps references to argc and argv, so both must live as long as it does; hence
  // static storage.
  static int argc = 1;
  static char name[] = "launcher_ui_shell_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    // The environment is set first because the constructor picks the platform plugin. The 0 passed
    // to setenv keeps a value that is already set, so another platform can be chosen from outside.
    auto* made = new QApplication(argc, argv);
    // Closing a window must not end the tests' event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    return made;
  }();
  return *app;
}

std::vector<QQuickWindow*> open_windows() {
  std::vector<QQuickWindow*> windows;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    // Qt can still list a window that has been closed, so visibility is checked; the cast leaves
    // out windows that are not Qt Quick, such as a message box's.
    if (auto* quick = qobject_cast<QQuickWindow*>(window); quick != nullptr && quick->isVisible()) {
      windows.push_back(quick);
    }
  }
  return windows;
}

void close_all_windows() {
  for (QQuickWindow* window : open_windows()) window->close();
  // Lets the event loop run briefly so that events posted by closing are handled before the caller
  // looks again.
  QTest::qWait(20);
}

// One launch of the UI with its channels' sending ends kept by the test.
class LaunchedUi : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    UiChannel<Unit> changed = changed_channel();
    UiChannel<UiRequest> requests = ui_request_channel();
    UiChannel<Unit> show = show_channel();
    changed_tx_.emplace(std::move(changed.sender));
    requests_tx_.emplace(std::move(requests.sender));
    show_tx_.emplace(std::move(show.sender));
    launch_ui(application(), LaunchData{runtime_, fs::temp_directory_path(), std::move(changed.receiver),
                                        std::move(requests.receiver), std::move(show.receiver)});
    // A failure here skips the test body, so the tests may take open_windows().front() without
    // checking for an empty list.
    ASSERT_TRUE(QTest::qWaitFor([] { return open_windows().size() == 1; }));
  }
  void TearDown() override { close_all_windows(); }

  std::shared_ptr<launcher_core::Runtime> runtime_ = std::make_shared<launcher_core::Runtime>(1, 1);
  std::optional<ChangedSender> changed_tx_;
  std::optional<UiRequestSender> requests_tx_;
  std::optional<ShowSender> show_tx_;
};

TEST_F(LaunchedUi, MainWindowOpensWithItsSettings) {
  QQuickWindow* window = open_windows().front();
  EXPECT_EQ(window->title(), QStringLiteral("Olvane Launcher"));
  EXPECT_EQ(window->size(), QSize(1180, 740));
  EXPECT_EQ(window->minimumSize(), QSize(900, 600));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centred, give or take the platform's rounding of odd sizes.
    const QPoint offset = window->geometry().center() - screen->geometry().center();
    // The distance is the sum over both axes: an offset of (1, -1) counts as 2 and passes.
    EXPECT_LE(offset.manhattanLength(), 3) << offset.x() << "," << offset.y();
  }
  EXPECT_EQ(shared().font_family, ".SystemUIFont");

  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const QImage image = window->grabWindow();
  ASSERT_FALSE(image.isNull());
  // The grab is in device pixels: at a pixel ratio of 2 it is 2360 x 1480.
  EXPECT_EQ(image.size(), QSize(1180, 740) * window->devicePixelRatio());
  const fs::path png = fs::path(OLVANE_BINARY_DIR) / "screenshots" / "main_window.png";
  fs::create_directories(png.parent_path());
  EXPECT_TRUE(image.save(QString::fromStdString(png.string())));
}

TEST_F(LaunchedUi, ShowBringsTheWindowForwardOrOpensOne) {
  QQuickWindow* window = open_windows().front();
  window->setWindowStates(Qt::WindowMinimized);
  // From another thread, as the listener does.
  std::thread([sender = *show_tx_] { sender.send(Unit{}); }).join();
  ASSERT_TRUE(QTest::qWaitFor([window] { return !(window->windowStates() & Qt::WindowMinimized); }));
  EXPECT_EQ(open_windows().size(), 1u) << "never a second main window";

  close_all_windows();
  ASSERT_TRUE(open_windows().empty());
  show_tx_->send(Unit{});
  ASSERT_TRUE(QTest::qWaitFor([] { return open_windows().size() == 1; }));
  show_tx_->send(Unit{});
  show_tx_->send(Unit{});
  // There is no event to wait for when nothing should happen, so the loop gets a fixed time in
  // which a wrong second window could appear.
  QTest::qWait(50);
  EXPECT_EQ(open_windows().size(), 1u);
}

TEST_F(LaunchedUi, ReopenOpensOnlyWhenNoWindowIsOpen) {
  reopen_main_window(application());
  EXPECT_EQ(open_windows().size(), 1u);
  close_all_windows();
  reopen_main_window(application());
  // Checked without waiting, so the window has to be open by the time reopen_main_window returns.
  EXPECT_EQ(open_windows().size(), 1u);
}

// Starts a question on the run time; the answer lands in `answer`.
void ask_in_background(launcher_core::Runtime& runtime, UiRequestSender sender, std::atomic<int>& answer) {
  // The completion handler writes through a reference, so `answer` must outlive the question.
  // Callers start it at -1 for unanswered; it becomes 1 for yes and 0 for no.
  launcher_core::asio::co_spawn(
      runtime.executor(), ask_confirm(std::move(sender), "Uninstall Ember?", "Its files are removed.", "Uninstall"),
      [&answer](std::exception_ptr, bool yes) { answer = yes ? 1 : 0; });
}

QMessageBox* open_prompt() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

TEST_F(LaunchedUi, QuestionsAreAskedOnTheWindowAndAnswered) {
  struct Case {
    const char* button;
    int expected;
  };
  // Only "Uninstall" is passed to ask_confirm; the Cancel button comes with the prompt.
  for (const Case& c : {Case{"Uninstall", 1}, Case{"Cancel", 0}}) {
    std::atomic<int> answer{-1};
    ask_in_background(*runtime_, *requests_tx_, answer);
    ASSERT_TRUE(QTest::qWaitFor([] { return open_prompt() != nullptr; }));
    QMessageBox* box = open_prompt();
    EXPECT_EQ(box->text(), QStringLiteral("Uninstall Ember?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Its files are removed."));
    ASSERT_EQ(box->buttons().size(), 2);
    QPushButton* chosen = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QString::fromUtf8(c.button)) chosen = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(chosen, nullptr) << c.button;
    QTest::mouseClick(chosen, Qt::LeftButton);
    // The click only starts the reply: the coroutine stores the answer on the run time, so it may
    // arrive after mouseClick returns.
    ASSERT_TRUE(QTest::qWaitFor([&answer] { return answer != -1; })) << c.button;
    EXPECT_EQ(answer, c.expected) << c.button;
  }

  // Without a window the answer is no, and no prompt opens.
  close_all_windows();
  std::atomic<int> answer{-1};
  ask_in_background(*runtime_, *requests_tx_, answer);
  ASSERT_TRUE(QTest::qWaitFor([&answer] { return answer != -1; }));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(open_prompt(), nullptr);
}

TEST(QtChannelReader, SendsFromOtherThreadsWakeTheQtThread) {
  application();
  UiChannel<Unit> channel = changed_channel();
  const std::thread::id qt_thread = std::this_thread::get_id();
  int wakes = 0;
  int received = 0;
  bool wrong_thread = false;
  // An optional declared ahead of the reader lets the callback refer to the reader it belongs to,
  // and lets the test destroy it later with reset().
  std::optional<QtChannelReader<Unit>> reader;
  reader.emplace(std::move(channel.receiver), [&] {
    // One wake-up can stand for many sends, so the callback has to drain the channel until
    // try_receive() finds nothing.
    ++wakes;
    wrong_thread = wrong_thread || std::this_thread::get_id() != qt_thread;
    while (reader->try_receive()) ++received;
  });

  std::thread sender([tx = std::move(channel.sender)] {
    for (int i = 0; i < 10000; ++i) tx.send(Unit{});
  });
  // Joining before the event loop runs lets all 10000 sends pile up, so merged wake-ups stay well
  // below that number. The thread also owned the sender, whose end lets is_ended() become true.
  sender.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return received == 10000 && reader->is_ended(); }));
  EXPECT_FALSE(wrong_thread);
  EXPECT_LT(wakes, 10000) << "wake-ups still pending are not posted again";

  // Destroying the reader closes the channel for good.
  UiChannel<Unit> second = show_channel();
  // This copy outlives the reader, so the refused send below results from the receiving side being
  // gone.
  ShowSender tx = second.sender;
  reader.emplace(std::move(second.receiver), [] {});
  reader.reset();
  EXPECT_FALSE(tx.send(Unit{}));
  // Runs the loop once more, so a wake-up left over for the destroyed reader would surface inside
  // this test.
  QTest::qWait(10);
}

}  // namespace
