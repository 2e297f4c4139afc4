/*
 * Runs the launcher's real shared objects over a temporary folder inside one Qt application, and
 * gives tests the means to draw, search and watch its windows. A TestLauncher picks its folder and
 * show channel, points the hosts at a test address, writes a saved sign-in if asked, and then
 * starts the run; its destructor takes this apart in a fixed order, windows first. The URL
 * recorder, the captured log and the prompt host replace process-wide hooks for as long as they
 * live, so they belong in a scope that covers the action under test.
 */
#include "tests/launcher/ui/support/ui_test_support.h"

#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include "core/log/log.h"
#include "core/hash/hash.h"
#include "core/url/url.h"
#include "launcher/account/account_file.h"
#include "launcher/account/token_protection.h"
#include "launcher/app/settings.h"
#include "launcher/ui/launch_ui.h"
#include "launcher/ui_kit/main_windows.h"

namespace ui_test {

namespace fs = std::filesystem;
using namespace olvane_launcher;

// The argument count and vector are static because QApplication keeps referring to them for its
// whole life. The two environment variables must be set before it is constructed, since Qt picks
// the platform then; they are set without overwriting, so a value given from outside wins.
QApplication& application() {
  static int argc = 1;
  static char name[] = "olvane-ui-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

fs::path screenshot_path(std::string_view name) {
  return fs::path(OLVANE_BINARY_DIR) / "screenshots" / (std::string(name) + ".png");
}

QImage grab(QQuickWindow& window) {
  if (!QTest::qWaitForWindowExposed(&window)) return {};
  // Whatever is pending is drawn first.
  QCoreApplication::processEvents();
  return window.grabWindow();
}

fs::path save_image(const QImage& image, std::string_view name) {
  const fs::path path = screenshot_path(name);
  std::error_code error;
  // The error is not looked at here: if the folder could not be made, the save below fails and
  // reports it.
  fs::create_directories(path.parent_path(), error);
  if (image.isNull() || !image.save(QString::fromStdString(path.string()), "PNG")) {
    ADD_FAILURE() << "could not save " << path;
    return {};
  }
  return path;
}

fs::path save_screenshot(QQuickWindow& window, std::string_view name) {
  std::string file(name);
  if (file.empty()) {
    // An empty name is taken from the running test, so it can be left out only inside one.
    // Slashes, which parameterised tests have in their names, would otherwise become folders:
    // "Sizes/Shelf.Draws/0" turns into "Sizes_Shelf.Draws_0".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    file = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : file) {
      if (c == '/') c = '_';
    }
  }
  const QImage image = grab(window);
  if (image.isNull()) {
    ADD_FAILURE() << "the window never showed for " << file;
    return {};
  }
  return save_image(image, file);
}

namespace {
// A parent comes before its children, so a search through the list meets the outer item first when
// two share an object name.
void collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
  out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect(child, out);
}
}  // namespace

std::vector<QQuickItem*> all_items(QQuickItem* root) {
  std::vector<QQuickItem*> out;
  if (root != nullptr) collect(root, out);
  return out;
}

QQuickItem* find_item(QQuickWindow& window, std::string_view object_name) {
  // The size is passed along because a string view need not end in a zero byte.
  const QString name = QString::fromUtf8(object_name.data(), static_cast<qsizetype>(object_name.size()));
  for (QQuickItem* item : all_items(window.contentItem())) {
    if (item->objectName() == name) return item;
  }
  return nullptr;
}

launcher_core::Catalog catalog_of_games(int count, launcher_core::Timestamp issued_at) {
  launcher_core::Catalog catalog;
  catalog.schema = 1;
  catalog.kind = "catalog";
  catalog.issued_at = issued_at;
  for (int g = 0; g < count; ++g) {
    launcher_core::CatalogGame game;
    game.id = "game-" + std::to_string(g);
    game.name = "Game " + std::to_string(g);
    game.tagline = "One of a dozen";
    game.native = launcher_core::Native{"stable", {launcher_core::Platform::Win32X64}};
    catalog.games.push_back(game);
  }
  return catalog;
}

launcher_core::Release release_of(const std::string& game, const std::string& version,
                                  const std::string& published_at, std::uint64_t size) {
  launcher_core::Release release;
  release.schema = 1;
  release.kind = "release";
  release.game = game;
  release.channel = "stable";
  release.platform = launcher_core::Platform::Win32X64;
  release.version = version;
  // The text must be a valid timestamp, as the result is used without a check.
  release.published_at = *launcher_core::parse_timestamp(published_at);
  release.launch.path = "Game.exe";
  // The digest is made from the game's id and version, not from file contents: it differs between
  // versions and is the same on every call, but no file of this size is meant to match it.
  release.files = {launcher_core::ReleaseFile{"Game.exe", launcher_core::sha256_hex(game + version), size, true}};
  return release;
}

// The folder is initialised from the temporary directory, which works because that member is
// declared before it.
TestLauncher::TestLauncher(Options given) : folder_(data_.path()) {
  const bool claim = given.claim;
  application();
  std::optional<ShowReceiver> show_rx;
  if (claim) {
    folder_ = data_.path() / "xdg" / "Olvane Launcher";
    fs::create_directories(folder_);
    auto claimed = claim_instance(folder_, false);
    if (!claimed || !std::holds_alternative<FirstLauncher>(*claimed)) throw std::runtime_error("no instance lock");
    instance_.emplace(std::get<FirstLauncher>(std::move(*claimed)));
    // The receiver moves on to the run, while the rest of the claim stays in the member so that
    // the lock is held until the destructor closes it.
    show_rx.emplace(std::move(instance_->show_rx));
  } else {
    UiChannel<Unit> show = show_channel();
    show_.emplace(std::move(show.sender));
    show_rx.emplace(std::move(show.receiver));
  }
  LauncherSettings settings = launcher_settings();
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/";
  settings.release_root = closed;
  settings.accounts_root = given.accounts_root ? *given.accounts_root : closed.substr(0, closed.size() - 1);
  if (given.signed_in) {
    // The old value is saved before it is replaced, and the new one must be in place before the
    // token protection is asked for, or the key file would not lie in the temporary folder.
    if (const char* home = std::getenv("XDG_CONFIG_HOME")) saved_config_home_ = home;
    ::setenv("XDG_CONFIG_HOME", (data_.path() / "config").c_str(), 1);
    config_home_set_ = true;
    account::Stored stored;
    stored.issuer = launcher_core::parse_url(settings.accounts_root)->origin();
    stored.subject = "subject-1";
    stored.label = "ada@example.com";
    stored.token = "launcher-token";
    stored.admin = false;
    auto text = account::account_file_text(stored, *account::user_token_protection());
    if (!text) throw std::runtime_error(text.error());
    // The account file has to exist before the start below, whose sign-in restore reads it.
    test_support::write_file(account::account_file_path(folder_), *text);
  }
  StartOptions options;
  options.executable = data_.path() / "app" / "olvane-launcher";
  started_ = start_launcher(settings, folder_, std::move(*show_rx), options);
  if (!started_) throw std::runtime_error("start_launcher failed");
}

TestLauncher::~TestLauncher() {
  close_main_windows();
  clear_shared();
  // This copy keeps the runtime alive past the reset of the started objects, so that it can be
  // shut down after they have let go of it.
  std::shared_ptr<launcher_core::Runtime> runtime = started_->runtime;
  started_.reset();
  runtime->shutdown();
  if (instance_) instance_->lock.close();
  if (config_home_set_) {
    if (saved_config_home_) {
      ::setenv("XDG_CONFIG_HOME", saved_config_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
}

Shared TestLauncher::shared() const {
  Shared record;
  record.runtime = started_->runtime;
  record.data_folder = folder_;
  record.library = started_->library;
  record.account = started_->account;
  record.self_update = started_->self_update;
  return record;
}

// The launch data is moved out, so this can be called once for a run.
void TestLauncher::launch() { launch_ui(application(), std::move(started_->launch)); }

void close_main_windows() {
  for (QQuickWindow* window : main_windows()) window->close();
  wait_for([] { return main_windows().empty(); });
}

UrlRecorder::UrlRecorder(std::vector<QString> schemes) : schemes_(std::move(schemes)) {
  // Qt calls the handler by the name given here, so renaming the method means changing this string
  // too.
  for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder() {
  for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
}

void UrlRecorder::open(const QUrl& url) { opened.push_back(url); }

CapturedLog::CapturedLog() : stream_(std::make_shared<std::ostringstream>()) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
  // The pattern gives level, logger name and message, as in "warning olvane_launcher::ui: text";
  // tests search for exactly that form.
  sink->set_pattern("%l %n: %v");
  launcher_core::log::configure({sink}, [](std::string_view) { return spdlog::level::trace; });
}

CapturedLog::~CapturedLog() {
  // The sinks are dropped here, before the stream they write to is released. Logging is left off,
  // not put back to an earlier setup.
  launcher_core::log::configure({}, [](std::string_view) { return spdlog::level::off; });
}

std::string CapturedLog::text() const { return stream_->str(); }

RecordingPromptHost::RecordingPromptHost() { set_prompt_host(this); }
RecordingPromptHost::~RecordingPromptHost() { set_prompt_host(nullptr); }

void RecordingPromptHost::open(QWindow& parent, Prompt prompt, PromptAnswer answer) {
  opened.push_back({&parent, std::move(prompt), std::move(answer)});
}

void RecordingPromptHost::answer(std::size_t which, std::optional<std::size_t> index) {
  // The answer is moved out and cleared before it runs, because it may open the next prompt at
  // once: that appends to the same vector and can move its elements. Cleared like this, a second
  // call for the same prompt does nothing, while a number past the end throws.
  PromptAnswer run = std::move(opened.at(which).answer);
  opened.at(which).answer = nullptr;
  if (run) run(index);
}

}  // namespace ui_test
