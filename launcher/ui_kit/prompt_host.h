#pragma once
// Native prompts: a message with a detail text and ordered answers on a
// window. The answer comes back as the index of the chosen answer, or none
// when the prompt ended without one. Prompts never block: several can be
// open at once, each with its own answer.
//
// The program asks through prompt_host(): production shows a QMessageBox;
// tests install their own host (set_prompt_host) or answer the real box.
//
// With the QMessageBox host: the first answer is the confirming (accepting)
// one and the default button (Enter); the last answer is the cancelling one
// (Escape and closing the box choose it); the buttons are laid out in the
// answers' order on every platform. The message and the detail are plain
// text, whatever characters they hold.
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWindow;

namespace olvane_launcher {

enum class PromptLevel { Info, Warning, Critical };

struct Prompt {
  PromptLevel level = PromptLevel::Info;
  std::string message;
  std::string detail;
  std::vector<std::string> answers;
};

using PromptAnswer = std::function<void(std::optional<std::size_t> index)>;

class PromptHost {
 public:
  virtual ~PromptHost() = default;
  // Opens the prompt on `parent` and returns at once; `answer` runs once on
  // the UI thread when the prompt ends.
  virtual void open(QWindow& parent, Prompt prompt, PromptAnswer answer) = 0;
};

// The host in force: a QMessageBox host unless set_prompt_host set another.
PromptHost& prompt_host();

// Replaces the host (null restores QMessageBox); the caller keeps ownership.
void set_prompt_host(PromptHost* host);

// The QMessageBox host.
class MessageBoxPromptHost : public PromptHost {
 public:
  void open(QWindow& parent, Prompt prompt, PromptAnswer answer) override;
};

}  // namespace olvane_launcher
