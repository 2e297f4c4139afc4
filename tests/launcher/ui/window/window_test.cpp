// The real main window on the offscreen platform, over the real shared
// objects of a run: its settings, the arrow keys and the selection file, Tab
// with focus rings and the mouse press that hides them, questions from
// background work, a second start, and the quit when the last window closes.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "launcher/ui/app_hooks.h"
#include "launcher/ui/main_window.h"
#include "launcher/ui_kit/main_windows.h"
#include "launcher/views/cover_box.h"
#include "launcher/views/library_view.h"
#include "tests/support/launcher_process.h"
#include "tools/fake_accounts/fake_host.h"
#include "tests/launcher/ui/support/ui_test_support.h"
#include "tests/support/support.h"

namespace {

using namespace olvane_launcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ui_test::wait_for;

// The search covers the window's direct children only. Throwing makes a missing view a reported
// test failure instead of a null access in the caller.
LibraryView& view_of(QQuickWindow& window) {
  auto* view = window.findChild<LibraryView*>(QString(), Qt::FindDirectChildrenOnly);
  if (view == nullptr) throw std::runtime_error("no LibraryView");
  return *view;
}

// The ids come in the order of the library's rows, so a place in this vector can be compared with
// the steps the arrow keys make.
std::vector<std::string> game_ids(Library& library) {
  std::vector<std::string> ids;
  for (const GameRow& row : game_rows(library)) ids.push_back(row.id);
  return ids;
}

// Each test gets a new fixture and with it a new run and a new temporary folder, so a selection
// stored by one is not seen by the next. The window pointer is borrowed: once a test closes the
// main windows it must take the new window from the call that opens it.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_.launch();
    ASSERT_TRUE(wait_for([] { return main_windows().size() == 1; }));
    window_ = main_windows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    // Signed out, the first render makes the sign-in card, which takes the
    // focus; the tests start from the root.
    LibraryView& view = view_of(*window_);
    // Both conditions matter: the card takes the focus when it is made, so asking for the root's
    // focus before that would be undone by the card.
    ASSERT_TRUE(wait_for([&] { return view.renders() >= 1 && view.root_frame()->card() != nullptr; }));
    // A short run of the event loop lets the card's own focus request finish before the root asks
    // for the focus.
    QTest::qWait(50);
    view.focus_handle->focus();
    ASSERT_TRUE(wait_for([&] { return view.focus_handle->is_focused(); }));
  }

  ui_test::TestLauncher launcher_;
  QQuickWindow* window_ = nullptr;
};

TEST_F(MainWindow, OpensAtItsSizeMinimumAndTitleWithTheFocusOnItsRoot) {
  EXPECT_EQ(window_->title(), QStringLiteral("Olvane Launcher"));
  EXPECT_EQ(window_->size(), QSize(1180, 740));
  EXPECT_EQ(window_->minimumSize(), QSize(900, 600));
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("com.olvane.launcher"));
  EXPECT_FALSE(window_->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The distance adds both directions, so a centre that is one pixel off in x and in y still
    // passes with 2; rounding of odd sizes needs that room.
    const QPoint offset = window_->geometry().center() - screen->geometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
  }
  LibraryView& view = view_of(*window_);
  // The view must work on the very library of this run, not on another one with equal contents.
  EXPECT_EQ(view.shared.library, launcher_.started().library);
  EXPECT_EQ(*view.shared.font_family, ".SystemUIFont");
  EXPECT_EQ(window_->activeFocusItem()->objectName(), QStringLiteral("root"));

  const fs::path shot = ui_test::save_screenshot(*window_);
  ASSERT_FALSE(shot.empty());
  const QImage image(QString::fromStdString(shot.string()));
  // The image is measured in device pixels: at a ratio of 2 it would be 2360 by 1480. The points
  // checked below are image pixels and agree with window coordinates at a ratio of 1.
  ASSERT_EQ(image.size(), QSize(1180, 740) * window_->devicePixelRatio());
  EXPECT_EQ(image.pixelColor(60, 700), QColor("#0E1014")) << "the page background";
  EXPECT_EQ(image.pixelColor(600, 20), QColor("#151820")) << "the header";
  EXPECT_EQ(image.pixelColor(600, 51), QColor("#262B36")) << "the header's bottom rule";
}

TEST_F(MainWindow, ArrowsChangeAndStoreTheSelection) {
  const std::vector<std::string> ids = game_ids(*launcher_.started().library);
  // With three or more games the second is not also the last, so a step that stops too early can
  // be told from one that stops at the end.
  ASSERT_GE(ids.size(), 3u);
  LibraryView& view = view_of(*window_);
  ASSERT_TRUE(wait_for([&] { return view.focus_handle->is_focused(); }));
  const fs::path file = launcher_.data_folder() / "selected-game";

  struct Step {
    Qt::Key key;
    std::size_t expected;
  };
  // No selection yet: Right goes to the second game; Left and Up stop at the
  // first; Down and Right stop at the last.
  std::vector<Step> steps = {{Qt::Key_Right, 1}, {Qt::Key_Left, 0}, {Qt::Key_Up, 0}, {Qt::Key_Down, 1}};
  // For five games the expected places are 1, 0, 0, 1 from the steps above, then 2, 3, 4 from
  // here, and 4 again for the last Down, which has nowhere to go.
  for (std::size_t i = 2; i < ids.size(); ++i) steps.push_back({Qt::Key_Right, i});
  steps.push_back({Qt::Key_Down, ids.size() - 1});
  for (const Step& step : steps) {
    // Removing the file first proves that this very key wrote it, even where the selection stays
    // the same at an end.
    fs::remove(file);
    QTest::keyClick(window_, step.key);
    // This stops the test on a mismatch because each step starts from the place the one before it
    // reached.
    ASSERT_EQ(view.selected_game, ids[step.expected]) << step.key;
    EXPECT_EQ(test_support::read_file(file), ids[step.expected]) << "written again at either end";
    EXPECT_EQ(view.shelf_scroll->requested_index(), static_cast<int>(step.expected));
  }
  // The field changes with the key press, but the property that QML reads follows with a later
  // render, so it is waited for.
  ASSERT_TRUE(wait_for([&] { return view.property("selectedGame").toString() == QString::fromStdString(ids.back()); }));
  ui_test::save_screenshot(*window_);

  // A new window starts from the file.
  ui_test::close_main_windows();
  ASSERT_NE(open_main_window(), nullptr);
  // The new view has had no key press, so its selection can come from the file alone.
  EXPECT_EQ(view_of(*main_window()).selected_game, ids.back());
}

TEST_F(MainWindow, InsideTheSignInCardUpAndDownDoNothingAndTabFollowsTheCardsIndices) {
  // Without the accounts host the card offers "Try again" (tab index 1).
  LibraryView& view = view_of(*window_);
  // The button appears once the look for the accounts host has failed, which takes a moment after
  // the card is made.
  ASSERT_TRUE(wait_for([&] { return ui_test::find_item(*window_, "retry") != nullptr; }));
  QQuickItem* retry = ui_test::find_item(*window_, "retry");
  QQuickItem* panel = ui_test::find_item(*window_, "account-panel");
  ASSERT_TRUE(panel != nullptr);
  QTest::keyClick(window_, Qt::Key_Tab);
  ASSERT_EQ(window_->activeFocusItem(), retry);

  const fs::path file = launcher_.data_folder() / "selected-game";
  const std::vector<std::string> ids = game_ids(*launcher_.started().library);
  // Down, Up, Down would end on the second game if the card let them through, so the sequence does
  // not cancel itself out.
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Down}) QTest::keyClick(window_, key);
  EXPECT_FALSE(view.selected_game.has_value()) << "the card's context takes Up and Down";
  EXPECT_FALSE(fs::exists(file));
  // Left and Right are not bound in the card: the window's selection moves.
  QTest::keyClick(window_, Qt::Key_Right);
  // No selection counts as the first game, hence place 0 + 1. Had the keys before it moved the
  // selection to place 1, this would be place 2.
  EXPECT_EQ(view.selected_game, ids[1]);
  EXPECT_EQ(window_->activeFocusItem(), retry) << "the focus stays in the card";
  ui_test::save_screenshot(*window_);
}

TEST_F(MainWindow, ADamagedSelectionFileShowsTheFirstGame) {
  const std::vector<std::string> ids = game_ids(*launcher_.started().library);
  const fs::path file = launcher_.data_folder() / "selected-game";
  // In order: an empty file, one far over the size limit of 4096 bytes, bytes that are not UTF-8,
  // an id that no game has, and a real id with a line break, which does not match because ids are
  // compared exactly.
  for (const std::string& content : {std::string(), std::string(100000, 'x'), std::string("\xff\xfe\x00", 3),
                                     std::string("no-such-game"), ids[0] + "\n"}) {
    // The windows are closed before the file is written because the selection is read when a
    // window opens; the Right key of the round before has also left its own id in the file.
    ui_test::close_main_windows();
    test_support::write_file(file, content);
    QQuickWindow* window = open_main_window();
    ASSERT_NE(window, nullptr);
    LibraryView& view = view_of(*window);
    // Right then moves to the second game, as from the first.
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(view.selected_game, ids[1]) << content.size() << " bytes";
  }
}

// Two ButtonBase probes under the root, as the header's buttons will be.
QQuickItem* add_probes(QQuickWindow& window) {
  // The cast relies on the main window being a QQuickView; its engine knows the launcher's QML
  // modules and its root object takes the probes.
  auto& quick = static_cast<QQuickView&>(window);
  QQmlComponent component(quick.engine());
  // The button with index 4 is declared before the one with index 3, so tree order and tab order
  // differ and a Tab that simply followed the tree would be noticed.
  component.setData(R"(
    import QtQuick
    import Olvane
    import Olvane.Views
    Item {
        id: probes
        required property LibraryView view
        anchors.fill: parent
        ButtonBase { objectName: "probe-b"; x: 240; y: 620; width: 160; height: 44; radius: 4
                     color: "#1C2029"; focusRings: probes.view.focusRings; tabIndex: 4 }
        ButtonBase { objectName: "probe-a"; x: 40; y: 620; width: 160; height: 44; radius: 4
                     color: "#1C2029"; focusRings: probes.view.focusRings; tabIndex: 3 }
    })",
                    QUrl(QStringLiteral("qrc:/olvane/views/qml/Probes.qml")));
  // The view is a required property, so it has to be given at creation; setting it afterwards
  // would be too late and the creation would fail.
  QObject* made = component.createWithInitialProperties({{"view", QVariant::fromValue(&view_of(window))}});
  if (made == nullptr) throw std::runtime_error(component.errorString().toStdString());
  auto* item = qobject_cast<QQuickItem*>(made);
  // Two parents are needed: the parent item puts the probes into the drawn tree, where they can be
  // found and focused, and the object parent on the next line ties their life to the root.
  item->setParentItem(quick.rootObject());
  item->setParent(quick.rootObject());
  return item;
}

TEST_F(MainWindow, TabShowsRingsThatAMousePressHides) {
  add_probes(*window_);
  LibraryView& view = view_of(*window_);
  QQuickItem* a = ui_test::find_item(*window_, "probe-a");
  QQuickItem* b = ui_test::find_item(*window_, "probe-b");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(wait_for([&] { return view.focus_handle->is_focused(); }));

  // From the root Tab goes to the lowest tab index (the card's "Try again",
  // 1), then on by index (3, 4), wrapping at both ends.
  ASSERT_TRUE(wait_for([&] { return ui_test::find_item(*window_, "retry") != nullptr; }));
  QQuickItem* retry = ui_test::find_item(*window_, "retry");
  QTest::keyClick(window_, Qt::Key_Tab);
  EXPECT_EQ(window_->activeFocusItem(), retry);
  // The rings are switched on by the key, but the property that the buttons are bound to follows
  // later, so it is waited for.
  ASSERT_TRUE(wait_for([&] { return view.property("focusRings").toBool(); }));
  QTest::keyClick(window_, Qt::Key_Tab);
  EXPECT_EQ(window_->activeFocusItem(), a);
  QTest::keyClick(window_, Qt::Key_Tab);
  EXPECT_EQ(window_->activeFocusItem(), b);
  QTest::keyClick(window_, Qt::Key_Tab);
  EXPECT_EQ(window_->activeFocusItem(), retry);
  // Shift with Tab arrives in Qt as Backtab. From the lowest index, 1, it wraps to the highest, 4,
  // and the next one goes down to 3.
  QTest::keyClick(window_, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(window_->activeFocusItem(), b);
  QTest::keyClick(window_, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(window_->activeFocusItem(), a);

  // The border is a grouped property and has to be read through its own object. Waiting for its
  // colour makes sure the screenshot below is not taken before the ring is there.
  ASSERT_TRUE(wait_for([&] { return a->property("border").value<QObject*>()->property("color").value<QColor>() ==
                                    QColor("#ECE9E4"); }))
      << a->property("border").value<QObject*>()->property("color").value<QColor>().name().toStdString() << " "
      << a->property("focusRings").toBool() << a->hasActiveFocus();
  const fs::path shot = ui_test::save_screenshot(*window_);
  QImage image(QString::fromStdString(shot.string()));
  // Both points lie on the top edge of a probe, where a ring is drawn: the first button covers x
  // 40 to 200 and the second x 240 to 400, both from y 620.
  EXPECT_EQ(image.pixelColor(120, 620), QColor("#ECE9E4")) << "the focused button's ring";
  EXPECT_EQ(image.pixelColor(320, 620), QColor("#1C2029")) << "no ring on the other";

  // Space and Enter click the focused button.
  QSignalSpy clicks(a, SIGNAL(clicked()));
  QTest::keyClick(window_, Qt::Key_Space);
  // The spy keeps counting, so Space brings it to 1 and Return to 2; a key that clicked twice
  // would show here.
  EXPECT_EQ(clicks.count(), 1);
  QTest::keyClick(window_, Qt::Key_Return);
  EXPECT_EQ(clicks.count(), 2);

  // Any press in the window hides the rings before it is handled; the focus
  // stays where it was.
  QTest::mousePress(window_, Qt::RightButton, {}, QPoint(900, 600));
  // The point (900, 600) lies outside both probes, which end at x 400 and begin at y 620, and the
  // right button is used, so hiding the rings does not depend on hitting a control.
  QTest::mouseRelease(window_, Qt::RightButton, {}, QPoint(900, 600));
  ASSERT_TRUE(wait_for([&] { return !view.property("focusRings").toBool(); }));
  EXPECT_EQ(window_->activeFocusItem(), a);
  ASSERT_TRUE(wait_for([&] { return a->property("border").value<QObject*>()->property("color").value<QColor>() ==
                                    QColor(Qt::transparent); }));
  image = window_->grabWindow();
  // The same point as before now shows the button's own fill.
  EXPECT_EQ(image.pixelColor(120, 620), QColor("#1C2029")) << "the ring is gone";
  // The name is given because the default one, made from the test's name, would overwrite the
  // screenshot taken with the ring.
  ui_test::save_screenshot(*window_, "MainWindow.TabShowsRingsThatAMousePressHides.after_press");

  // A click that hides the rings still reaches the button under it.
  QTest::keyClick(window_, Qt::Key_Tab);
  // The rings must be back before the click, or the wait after it would hold without the click
  // having hidden anything.
  ASSERT_TRUE(wait_for([&] { return view.property("focusRings").toBool(); }));
  QSignalSpy b_clicks(b, SIGNAL(clicked()));
  // The point lies inside the second probe, which covers x 240 to 400 and y 620 to 664.
  QTest::mouseClick(window_, Qt::LeftButton, {}, QPoint(300, 640));
  ASSERT_TRUE(wait_for([&] { return !view.property("focusRings").toBool(); }));
  EXPECT_EQ(b_clicks.count(), 1);
}

TEST_F(MainWindow, AWaitingFocusRequestGoesToItsItemUnlessTabMovedTheFocusFirst) {
  add_probes(*window_);
  QQuickItem* a = ui_test::find_item(*window_, "probe-a");
  QQuickItem* b = ui_test::find_item(*window_, "probe-b");
  FocusHandle early;
  // The request is made before any item is bound, so the handle can do no more than remember it.
  early.focus();
  EXPECT_TRUE(early.is_pending()) << "no item yet";
  early.bind(b);
  EXPECT_EQ(window_->activeFocusItem(), b) << "carried out once the item is there";
  EXPECT_FALSE(early.is_pending());

  FocusHandle late;
  late.focus();
  QTest::keyClick(window_, Qt::Key_Tab);
  // Whichever item Tab chose is remembered instead of named, because the card's button may or may
  // not be there yet; what counts is that binding the late handle does not move the focus away
  // from it.
  const QQuickItem* chosen = window_->activeFocusItem();
  late.bind(a);
  EXPECT_EQ(window_->activeFocusItem(), chosen) << "the user's Tab wins over a request still waiting";
  // The request is used up although it was not carried out, so it cannot take the focus at some
  // later time.
  EXPECT_FALSE(late.is_pending());
}

TEST_F(MainWindow, TabWithoutStopsStillShowsRingsAndEnterOnTheRootDoesNothing) {
  LibraryView& view = view_of(*window_);
  // Nothing below the header: no stop anywhere.
  ui_test::find_item(*window_, "body")->setVisible(false);
  ASSERT_TRUE(wait_for([&] { return view.focus_handle->is_focused(); }));
  QTest::keyClick(window_, Qt::Key_Return);
  EXPECT_TRUE(view.focus_handle->is_focused());
  // The count is taken before the key, so that the wait below proves a render caused after it and
  // not an older one.
  const int before = view.renders();
  QTest::keyClick(window_, Qt::Key_Tab);
  // The field is set while the key is handled and can be checked at once; the redraw comes from
  // the event loop and has to be waited for.
  EXPECT_TRUE(view.focus_rings);
  ASSERT_TRUE(wait_for([&] { return view.renders() > before; })) << "redrawn";
  EXPECT_TRUE(view.focus_handle->is_focused()) << "Qt's own Tab chain never ran";
  ui_test::save_screenshot(*window_);
}

// Hidden boxes are passed over, since an answered one may stay in Qt's list until it is deleted.
// With several open it returns whichever Qt lists first, so a test with two questions picks its
// box by text.
QMessageBox* open_prompt() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

std::vector<QMessageBox*> open_prompts() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

// Asks from a task on the run time, as the library does; -1 until answered.
void ask(ui_test::TestLauncher& launcher, std::atomic<int>& answer, std::string title = "Uninstall Ember Drift?") {
  Library& library = *launcher.started().library;
  // The reset comes before the task is started. A test that asks several times would otherwise see
  // the previous answer and stop waiting too soon.
  answer = -1;
  launcher_core::asio::co_spawn(
      launcher.started().runtime->executor(),
      [&library, title]() -> launcher_core::Task<bool> {
        // The task is suspended here until the window's answer arrives. It holds its own copy of
        // the title but refers to the library and to the caller's atomic, so both must stay alive
        // until the answer is in.
        co_return co_await wait_for_confirm_answer(
            ask_ui_confirm(library.ui_requests, title, "Its files are removed from this computer.", "Uninstall"));
      },
      [&answer](std::exception_ptr, bool yes) { answer = yes ? 1 : 0; });
}

TEST_F(MainWindow, AQuestionFromTheBackgroundIsAskedOnTheWindowAndAnswered) {
  std::atomic<int> answer{-1};
  ask(launcher_, answer);
  ASSERT_TRUE(wait_for([] { return open_prompt() != nullptr; }));
  QMessageBox* box = open_prompt();
  EXPECT_EQ(box->text(), QStringLiteral("Uninstall Ember Drift?"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("Its files are removed from this computer."));
  EXPECT_EQ(box->icon(), QMessageBox::Information);
  // The buttons are used by place from here on: 0 confirms and 1 cancels. Other tests click them
  // by these numbers.
  ASSERT_EQ(box->buttons().size(), 2);
  EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("Uninstall"));
  EXPECT_EQ(box->buttons()[1]->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(box->defaultButton(), box->buttons()[0]);
  // The box must be tied to the main window, so that the window system keeps it above the window
  // it asks about.
  EXPECT_EQ(box->windowHandle()->transientParent(), window_);
  ui_test::save_screenshot(*window_);
  QTest::qWait(50);
  // The box is a top-level window of its own and therefore not part of the main window's
  // screenshot.
  box->grab().save(QString::fromStdString(ui_test::screenshot_path("MainWindow.Prompt").string()));

  // Escape answers no.
  QTest::keyClick(box, Qt::Key_Escape);
  ASSERT_TRUE(wait_for([&] { return answer != -1; }));
  // An answer of 0 is a real no; the value -1 would mean that the task is still waiting.
  EXPECT_EQ(answer, 0);

  // The confirm label answers yes; Enter chooses it.
  ask(launcher_, answer);
  // The previous box is gone by now or hidden, so a visible one belongs to the new question.
  ASSERT_TRUE(wait_for([] { return open_prompt() != nullptr; }));
  QTest::keyClick(open_prompt(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return answer != -1; }));
  EXPECT_EQ(answer, 1);

  // Closing the box answers no.
  ask(launcher_, answer);
  ASSERT_TRUE(wait_for([] { return open_prompt() != nullptr; }));
  open_prompt()->close();
  ASSERT_TRUE(wait_for([&] { return answer != -1; }));
  EXPECT_EQ(answer, 0);
}

TEST_F(MainWindow, APromptShowsMarkupInItsTextsAsPlainText) {
  std::atomic<int> answer{-1};
  // The title holds a bold tag and a link to a local file. Qt's automatic text format would take
  // it for rich text, hide the tags and show a link.
  const std::string title = "Uninstall <b>Ember</b> <a href=\"file:///etc/passwd\">here</a>?";
  ask(launcher_, answer, title);
  ASSERT_TRUE(wait_for([] { return open_prompt() != nullptr; }));
  QMessageBox* box = open_prompt();
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  bool shown = false;
  // The box builds its labels itself, so they are looked up by type. Those without text, such as
  // the one for the icon, are skipped because their format says nothing about what is shown.
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_FALSE(label->openExternalLinks());
    // The label's text equals the title character for character, tags included; this flag keeps
    // the loop from passing when no label held the title.
    if (label->text() == QString::fromStdString(title)) shown = true;
  }
  EXPECT_TRUE(shown) << "the title shows with its characters as they are";
  box->grab().save(QString::fromStdString(ui_test::screenshot_path("MainWindow.PromptWithMarkup").string()));
  QTest::keyClick(box, Qt::Key_Escape);
  ASSERT_TRUE(wait_for([&] { return answer != -1; }));
}

TEST_F(MainWindow, TwoQuestionsAtOnceEachGetTheirOwnAnswer) {
  std::atomic<int> first{-1};
  std::atomic<int> second{-1};
  ask(launcher_, first, "First?");
  // The first box is open before the second question is asked, so the two are certain to be open
  // side by side.
  ASSERT_TRUE(wait_for([] { return open_prompts().size() == 1; }));
  ask(launcher_, second, "Second?");
  ASSERT_TRUE(wait_for([] { return open_prompts().size() == 2; }));
  // The second question is answered first and its box is found by text, since the order of Qt's
  // list is not fixed. Answers matched to questions by order of arrival would be swapped here.
  for (QMessageBox* box : open_prompts()) {
    if (box->text() == QStringLiteral("Second?")) QTest::mouseClick(box->buttons()[0], Qt::LeftButton);
  }
  ASSERT_TRUE(wait_for([&] { return second != -1; }));
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, -1) << "the first still waits";
  // One visible box is left at this point, the first question's, and its button 1 cancels, which
  // gives 0.
  QTest::mouseClick(open_prompt()->buttons()[1], Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return first != -1; }));
  EXPECT_EQ(first, 0);
}

TEST_F(MainWindow, AQuestionWithNoWindowOpenIsAnsweredNoAtOnce) {
  // The run itself goes on without a window, so the request is still received; a task left without
  // an answer would wait for good.
  ui_test::close_main_windows();
  std::atomic<int> answer{-1};
  ask(launcher_, answer);
  ASSERT_TRUE(wait_for([&] { return answer != -1; }));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(open_prompt(), nullptr);
}

TEST_F(MainWindow, LinksReachTheSystemOnlyThroughTheGuardAndUnchanged) {
  // The recorder also takes the schemes that must be refused. A refused link that slipped through
  // would land in its list and be counted, instead of vanishing in the platform's own handling.
  ui_test::UrlRecorder system({"https", "http", "file", "javascript", "steam", "ms-settings", "mailto", "data"});
  ui_test::CapturedLog log;
  const std::vector<std::string> allowed = {"https://olvane.example/games/ember-drift?from=launcher#top",
                                            "http://127.0.0.1:53117/olvane-return?code=abc",
                                            "http://localhost/"};
  const std::vector<std::string> refused = {"file:///etc/passwd", "javascript:alert(document.cookie)",
                                            "steam://run/440", "ms-settings:privacy-webcam", "http://olvane.example/",
                                            "mailto:player@example.com", "data:text/html,hi", "not a link"};
  const UiRequestSender& sender = launcher_.started().library->ui_requests;
  // Refused and allowed links alternate for three rounds, then the remaining five refused ones
  // follow. This shows that a refusal does not stop the links after it.
  for (std::size_t i = 0; i < refused.size(); ++i) {
    sender.send(UiRequest{UiRequest::OpenUrl{refused[i]}});
    if (i < allowed.size()) sender.send(UiRequest{UiRequest::OpenUrl{allowed[i]}});
  }
  ASSERT_TRUE(wait_for([&] { return system.opened.size() >= allowed.size(); }));
  // The last five refused links are sent after the last allowed one, so reaching three opened
  // links does not mean that the rest have been handled. The extra time gives a wrong one the
  // chance to appear before the exact count.
  QTest::qWait(100);
  ASSERT_EQ(system.opened.size(), allowed.size());
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    // The fully encoded form is compared with what was sent, so query and fragment must arrive
    // unchanged, and the links must come in the order of sending.
    EXPECT_EQ(system.opened[i].toString(QUrl::FullyEncoded).toStdString(), allowed[i]);
  }
  const std::string records = log.text();
  // These are the schemes of the refused links. Plain "http" is among them because that link's
  // host is not a loopback one; "not a link" has no scheme and gets its own message, checked
  // below.
  for (const char* scheme : {"\"file\"", "\"javascript\"", "\"steam\"", "\"ms-settings\"", "\"http\"",
                             "\"mailto\"", "\"data\""}) {
    EXPECT_NE(records.find(std::string("warning olvane_launcher::ui: not opening a link with the scheme ") + scheme),
              std::string::npos)
        << scheme << " in\n" << records;
  }
  EXPECT_NE(records.find("warning olvane_launcher::ui: not opening a link that is not a valid URL"), std::string::npos);
  // Each piece comes from the part after the scheme of a refused link, where private data could
  // be.
  for (const char* secret : {"/etc/passwd", "document.cookie", "440", "webcam", "player@"}) {
    EXPECT_EQ(records.find(secret), std::string::npos) << "only the scheme is logged, not " << secret;
  }
}

// With no browser (the offscreen platform opens nothing), a link that the
// system cannot open shows in the header's notice with its address and is
// logged; the next link that opens takes the notice away.
TEST_F(MainWindow, ALinkTheSystemCannotOpenShowsItsAddressInTheNotice) {
  LibraryView& view = view_of(*window_);
  ui_test::CapturedLog log;
  const std::string page = "https://olvane.example/games/ember-drift/waitlist";
  const UiRequestSender& sender = launcher_.started().library->ui_requests;
  // No handler for https is installed at this point, so the request goes to the platform, which
  // cannot open it.
  sender.send(UiRequest{UiRequest::OpenUrl{page}});
  QQuickItem* notice = nullptr;
  ASSERT_TRUE(wait_for([&] {
    // The pointer is set inside the condition and used after the wait. The item is looked up anew
    // on each try because it may not exist until the notice is first shown.
    notice = ui_test::find_item(*window_, "notice");
    return notice != nullptr && notice->isVisible();
  }));
  EXPECT_EQ(notice->property("text").toString().toStdString(), "Couldn't open a browser for " + page);
  // Here the log does hold the whole address, unlike for a refused link, because this one passed
  // the guard.
  EXPECT_NE(log.text().find("warning olvane_launcher::ui: the system could not open " + page), std::string::npos)
      << log.text();
  ui_test::save_screenshot(*window_);

  // From here on https has a handler, so the same kind of request now succeeds.
  ui_test::UrlRecorder system({"https"});
  sender.send(UiRequest{UiRequest::OpenUrl{"https://olvane.example/"}});
  ASSERT_TRUE(wait_for([&] { return !system.opened.empty(); }));
  ASSERT_TRUE(wait_for([&] { return !view.error.has_value(); }));
  ASSERT_TRUE(wait_for([&] {
    // The notice may be hidden or removed altogether; both count as gone.
    QQuickItem* shown = ui_test::find_item(*window_, "notice");
    return shown == nullptr || !shown->isVisible();
  }));
}

TEST_F(MainWindow, MinimizeAndCloseWindowAndTheViewGoesWithItsWindow) {
  LibraryView& view = view_of(*window_);
  // The return value tells whether the view has a handler for the action: true for minimising,
  // false for the four checked below.
  EXPECT_TRUE(view.on_action(launcher::Minimize{}));
  ASSERT_TRUE(wait_for([&] { return (window_->windowStates() & Qt::WindowMinimized) != 0; }));
  EXPECT_FALSE(view.on_action(launcher::Quit{})) << "no handler";
  EXPECT_FALSE(view.on_action(launcher::Hide{}));
  EXPECT_FALSE(view.on_action(launcher::CheckForUpdates{}));
  EXPECT_FALSE(view.on_action(account::Ignore{}));
  ui_test::save_screenshot(*window_);

  // Guarded pointers are needed because closing deletes both objects. After the next action
  // neither the reference to the view nor the fixture's window pointer may be used.
  QPointer<LibraryView> weak(&view);
  QPointer<QQuickWindow> window(window_);
  EXPECT_TRUE(view.on_action(launcher::CloseWindow{}));
  ASSERT_TRUE(wait_for([&] { return window.isNull(); }));
  EXPECT_TRUE(weak.isNull()) << "the view goes with its window";
  EXPECT_TRUE(main_windows().empty());
}

TEST(SecondStart, ActivatesTheWindowOfTheRunningLauncher) {
  // The claim makes this run hold the lock and listen for other starts, as the first launcher on a
  // desktop does.
  ui_test::TestLauncher launcher({.claim = true, .accounts_root = std::nullopt});
  launcher.launch();
  ASSERT_TRUE(wait_for([] { return main_windows().size() == 1; }));
  QQuickWindow* window = main_windows().front();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // The window is minimised first, so that being brought back by the second start shows as a
  // change of state.
  window->showMinimized();
  ASSERT_TRUE(wait_for([&] { return (window->windowStates() & Qt::WindowMinimized) != 0; }));

  // The real program, started as a user would start it a second time.
  auto environment = test_support::launcher_environment(launcher.root());
  // The second program has to arrive at the same data folder, "xdg/Olvane Launcher" below the
  // temporary root, or it would find no lock and start a run of its own.
  environment["XDG_DATA_HOME"] = (launcher.root() / "xdg").string();
  test_support::LauncherProcess second(OLVANE_LAUNCHER_EXE, {}, environment, launcher.root() / "second.log");
  std::optional<int> code;
  // The process is polled without blocking, so the event loop here keeps running and can bring
  // back the window while the other program is still busy. The limit is 30 s because a whole
  // program has to start.
  ASSERT_TRUE(wait_for([&] { return (code = second.wait(0ms)).has_value(); }, 30s)) << second.output();
  EXPECT_EQ(code, 0) << second.output();
  ASSERT_TRUE(wait_for([&] { return (window->windowStates() & Qt::WindowMinimized) == 0; }));
  EXPECT_EQ(main_windows().size(), 1u) << "never a second main window";
  ui_test::save_screenshot(*window);

  // With no window open, a second start opens one.
  ui_test::close_main_windows();
  test_support::LauncherProcess third(OLVANE_LAUNCHER_EXE, {}, environment, launcher.root() / "third.log");
  // The window is waited for in this process: the third program passes its request on and then
  // ends, as the next line checks.
  ASSERT_TRUE(wait_for([&] { return main_windows().size() == 1; }, 30s)) << third.output();
  ASSERT_TRUE(wait_for([&] { return third.wait(0ms).has_value(); }, 30s));
}

// Counts from the start of the host's record or from its last clearing, so a test that wants new
// requests clears the record first.
std::size_t discovery_requests(const olvane_fake::FakeHost& host) {
  std::size_t count = 0;
  for (const auto& request : host.requests()) {
    if (request.path == "/.well-known/olvane-accounts.json") ++count;
  }
  return count;
}

TEST(Activation, EveryActivationLooksForTheDiscoveryDocumentAndLeavingTheWindowDoesNothing) {
  // A host that never gives a usable document: every look fetches again.
  olvane_fake::FakeHost host;
  // A 503 leaves the launcher without a document it could keep, so looking again has to cause a
  // new request that can be counted.
  host.answer("GET", "/.well-known/olvane-accounts.json", olvane_fake::Reply::json(503, "{}"));
  ui_test::TestLauncher launcher({.claim = false, .accounts_root = host.origin()});
  launcher.launch();
  ASSERT_TRUE(wait_for([] { return main_windows().size() == 1; }));
  QQuickWindow* window = main_windows().front();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(wait_for([&] { return window->isActive(); }));
  // The start's own look (the sign-in restore) and the first activation's.
  ASSERT_TRUE(wait_for([&] { return discovery_requests(host) >= 2; }));

  // A second plain window of this application takes the activation away from the main one.
  QWindow other;
  other.resize(200, 200);
  other.show();
  other.requestActivate();
  ASSERT_TRUE(wait_for([&] { return !window->isActive(); }));
  // The record is cleared once the window is inactive, so the earlier requests do not count; 300
  // ms of running the event loop then give a wrong look time to show up.
  host.clear_requests();
  QTest::qWait(300);
  EXPECT_EQ(discovery_requests(host), 0u) << "leaving the window starts nothing";

  for (std::size_t round = 1; round <= 2; ++round) {
    window->requestActivate();
    ASSERT_TRUE(wait_for([&] { return window->isActive(); }));
    // The record is not cleared between rounds, so the first activation needs one request and the
    // second needs two in total.
    ASSERT_TRUE(wait_for([&] { return discovery_requests(host) >= round; })) << "activation " << round;
    // The window has to lose the activation again, or the next request for it would change nothing
    // and no look would follow.
    other.requestActivate();
    ASSERT_TRUE(wait_for([&] { return !window->isActive(); }));
  }
  ui_test::save_screenshot(*window);
}

TEST(Quit, ClosingTheLastMainWindowQuitsAndRunsTheQuitHook) {
  ui_test::TestLauncher launcher;
  launcher.launch();
  ASSERT_TRUE(wait_for([] { return main_windows().size() == 1; }));
  QQuickWindow* window = main_windows().front();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ui_test::save_screenshot(*window);

  // A prompt is no main window: it does not keep the application running.
  std::atomic<int> answer{-1};
  // The question is left unanswered on purpose, so its box is still open when the main window
  // closes.
  ask(launcher, answer);
  ASSERT_TRUE(wait_for([] { return open_prompt() != nullptr; }));

  bool quit_hook_ran = false;
  QObject::connect(&ui_test::application(), &QCoreApplication::aboutToQuit, [&] { quit_hook_ran = true; });
  // The close is put off to a turn of the event loop because a quit asked for before exec() runs
  // would be lost.
  QTimer::singleShot(0, window, [window] { window->close(); });
  // Ends the test instead of hanging should nothing quit.
  QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });
  // A normal quit returns 0, while the time limit above ends the loop with 7, so the two cannot be
  // confused.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(quit_hook_ran);
  EXPECT_TRUE(main_windows().empty());
}

// What a main window showed in its very first frame, recorded at that
// frame's own swap so that nothing drawn later can stand in for it.
class FirstFrameRecorder : public QObject {
 public:
  struct Frame {
    QImage image;
    bool sign_in_card = false;
    bool library_page = false;
    std::vector<std::string> cover_boxes;           // every visible one
    std::vector<std::string> boxes_without_picture;  // of those, the ones that drew their letter only
  };
  // Empty until the first frame has been recorded, which is what the test waits for.
  std::optional<Frame> frame;

  // The filter sits on the application because the window does not exist yet. It sees the events
  // of all objects on the application's thread, so the recorder has to be made before the launch.
  FirstFrameRecorder() { QCoreApplication::instance()->installEventFilter(this); }
  ~FirstFrameRecorder() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool eventFilter(QObject* target, QEvent* event) override {
    auto* window = qobject_cast<QQuickWindow*>(target);
    // The first expose comes before the first frame, early enough to connect to its swap. The flag
    // keeps it to one connection, as a window can be exposed many times and each further
    // connection would record again.
    if (event->type() == QEvent::Expose && window != nullptr && !hooked_) {
      hooked_ = true;
      // The direct connection runs the recording inside the signal. A queued one would run later,
      // when another render might already have changed the items.
      connect(window, &QQuickWindow::frameSwapped, this, [this, window] { record(*window); }, Qt::DirectConnection);
    }
    // False passes the event on; returning true here would keep the window from being exposed at
    // all.
    return false;
  }

 private:
  void record(QQuickWindow& window) {
    // The signal comes with each frame, and those after the first must not replace what was
    // recorded.
    if (frame) return;
    Frame seen;
    // The offscreen platform hands back the pixels of the frame just shown.
    seen.image = window.screen()->grabWindow(window.winId()).toImage();
    for (QQuickItem* item : ui_test::all_items(window.contentItem())) {
      // An item below a hidden parent also counts as not visible here, so a page that exists but
      // is not shown is left out.
      if (!item->isVisible()) continue;
      const std::string name = item->objectName().toStdString();
      if (name == "account-panel") seen.sign_in_card = true;
      if (name == "library-page") seen.library_page = true;
      // A box is listed by name, and a second time in the other list when it drew without its
      // picture, so a failure can say which cover was missing.
      if (auto* box = qobject_cast<CoverBox*>(item)) {
        seen.cover_boxes.push_back(name);
        if (!box->shows_image()) seen.boxes_without_picture.push_back(name);
      }
    }
    // The frame is stored after the walk is done, so the waiting test sees a complete record.
    frame = std::move(seen);
  }

  bool hooked_ = false;
};

// The first frame of a start already shows the window's body, not an empty
// one that a later render fills: signed out the sign-in card; signed in
// (the saved sign-in read by a start-up task beside the UI) the library
// page, every card and the backdrop with its compiled-in cover.
TEST(FirstFrame, ShowsTheSignInCardOrTheLibraryPageWithItsCovers) {
  for (const bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in ? "signed in" : "signed out");
    // Launcher and recorder are made anew in each round and destroyed at its end, so the second
    // start has its own folder and its own first frame.
    ui_test::TestLauncher launcher({.claim = false, .accounts_root = std::nullopt, .signed_in = signed_in});
    FirstFrameRecorder recorder;
    // From a turn of the event loop, as the program's entry starts the UI.
    QTimer::singleShot(0, [&] { launcher.launch(); });
    ASSERT_TRUE(wait_for([&] { return recorder.frame.has_value(); }));
    const FirstFrameRecorder::Frame& frame = *recorder.frame;
    ui_test::save_image(frame.image, signed_in ? "FirstFrame.SignedIn" : "FirstFrame.SignedOut");
    // The two checks together ask for exactly one of the pages: signed in, the card must be absent
    // as well as the library present.
    EXPECT_EQ(frame.sign_in_card, !signed_in);
    EXPECT_EQ(frame.library_page, signed_in);
    if (signed_in) {
      // The five games of the shipped catalog and the selected one behind
      // the detail.
      EXPECT_EQ(frame.cover_boxes.size(), 6u);
      // On failure this prints the names of the boxes that showed a letter instead of a cover.
      EXPECT_TRUE(frame.boxes_without_picture.empty()) << testing::PrintToString(frame.boxes_without_picture);
    }
  }
}

}  // namespace
