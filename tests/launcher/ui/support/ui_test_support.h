#pragma once
// What the tests of the window share: one QApplication on the offscreen
// platform with the software scene graph, the real shared objects of a run
// over a temporary data folder, a prompt host that records prompts, and
// screenshots.
//
// Screenshots: save_screenshot(window) writes the window as PNG to
// build/screenshots/<Suite>.<Test>.png (named after the running test).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <QUrl>

#include "core/schema/catalog.h"
#include "core/schema/release.h"
#include "core/schema/timestamp.h"
#include "launcher/app/start_up.h"
#include "launcher/shell/instance.h"
#include "launcher/ui_kit/prompt_host.h"
#include "launcher/ui_kit/shared.h"
#include "tests/support/support.h"

class QApplication;
class QImage;
class QQuickItem;
class QQuickWindow;

namespace ui_test {

// The one application of the test program (made on the first call).
QApplication& application();

// Runs the event loop until the condition holds or the limit passes.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// build/screenshots/<name>.png
std::filesystem::path screenshot_path(std::string_view name);

// The window as drawn once it is exposed, whatever was pending drawn first;
// a null image when it never showed.
QImage grab(QQuickWindow& window);

// Saves the image as build/screenshots/<name>.png; the path, or empty when it
// failed.
std::filesystem::path save_image(const QImage& image, std::string_view name);

// Saves the window as build/screenshots/<Suite>.<Test>.png (or <name>.png)
// once it is exposed and has drawn; the path, or empty when it failed.
std::filesystem::path save_screenshot(QQuickWindow& window, std::string_view name = {});

// Every item below `root` (depth first), `root` included; none for null.
// Delegates are not QObject children of the items they sit in, so this walks
// the item tree.
std::vector<QQuickItem*> all_items(QQuickItem* root);

// The item with that objectName under the window's content, or null.
QQuickItem* find_item(QQuickWindow& window, std::string_view object_name);

// The real shared objects of a run (start_launcher) over a temporary data
// folder, with the built-in hosts pointed at a closed loopback port: the
// sign-in restore finds nothing, discovery and the catalog refresh fail fast,
// and the library shows the five shipped games offline.
class TestLauncher {
 public:
  // With `claim`, the data folder is "<temp>/xdg/Olvane Launcher" (what a
  // launcher started with XDG_DATA_HOME=<temp>/xdg finds), and the run holds
  // the single-instance lock there: a second launcher started so shows this
  // run's main window.
  struct Options {
    bool claim = false;
    // The accounts host (an origin); a closed loopback port when none.
    std::optional<std::string> accounts_root;
    // Starts signed in: account.json as the launcher writes it for an
    // account of that host, its tokens sealed with the user's key file,
    // which lies in the temporary folder (XDG_CONFIG_HOME points there for
    // the run's life).
    bool signed_in = false;
  };
  explicit TestLauncher(Options options);
  TestLauncher() : TestLauncher(Options{}) {}
  ~TestLauncher();
  TestLauncher(const TestLauncher&) = delete;
  TestLauncher& operator=(const TestLauncher&) = delete;

  const std::filesystem::path& data_folder() const { return folder_; }
  // The temporary folder around it (XDG_DATA_HOME is its "xdg").
  const std::filesystem::path& root() const { return data_.path(); }
  olvane_launcher::StartedLauncher& started() { return *started_; }
  // A Shared over these objects (what launch_ui would make).
  olvane_launcher::Shared shared() const;
  // launch_ui with the run's launch data; the show channel's sender stays
  // here.
  void launch();
  // The show channel's sender (not with `claim`: the listener has it).
  const olvane_launcher::ShowSender& show() const { return *show_; }

 private:
  test_support::TempDir data_{"olvane-ui-data"};
  std::filesystem::path folder_;
  std::optional<olvane_launcher::FirstLauncher> instance_;
  std::optional<olvane_launcher::ShowSender> show_;
  std::optional<olvane_launcher::StartedLauncher> started_;
  std::optional<std::string> saved_config_home_;
  bool config_home_set_ = false;
};

// A catalog of `count` native games of the stable channel for Windows x64,
// "game-0" ("Game 0") and on, with a tagline: a shelf longer than the
// window for the page's tests.
launcher_core::Catalog catalog_of_games(int count, launcher_core::Timestamp issued_at);

// A release of the game with one file, Game.exe, of `size` bytes.
launcher_core::Release release_of(const std::string& game, const std::string& version = "1.0.0",
                                  const std::string& published_at = "2026-10-01T00:00:00.000Z",
                                  std::uint64_t size = 4096);

// Closes every main window and waits until they are gone.
void close_main_windows();

// Stands in for the system's URL handler of the given schemes while it
// lives (QDesktopServices::setUrlHandler): every URL handed to the system
// lands in `opened`, as the system would get it.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  explicit UrlRecorder(std::vector<QString> schemes);
  ~UrlRecorder() override;
  Q_INVOKABLE void open(const QUrl& url);
  std::vector<QUrl> opened;

 private:
  std::vector<QString> schemes_;
};

// Collects the log records of every target for its life ("level target:
// message" a line).
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  std::string text() const;

 private:
  std::shared_ptr<std::ostringstream> stream_;
};

// A prompt host that records every prompt and answers when told; installed
// for its lifetime.
class RecordingPromptHost : public olvane_launcher::PromptHost {
 public:
  struct Opened {
    QWindow* parent;
    olvane_launcher::Prompt prompt;
    olvane_launcher::PromptAnswer answer;
  };

  RecordingPromptHost();
  ~RecordingPromptHost() override;
  void open(QWindow& parent, olvane_launcher::Prompt prompt, olvane_launcher::PromptAnswer answer) override;

  // Answers prompt `which` with `index` (none: ended without an answer).
  void answer(std::size_t which, std::optional<std::size_t> index);

  std::vector<Opened> opened;
};

}  // namespace ui_test
