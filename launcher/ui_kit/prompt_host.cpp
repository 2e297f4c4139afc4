#include "launcher/ui_kit/prompt_host.h"

#include <memory>
#include <utility>

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

#include "launcher/ui_kit/shared.h"

namespace olvane_launcher {
namespace {

PromptHost*& installed_host() { return ui_state().prompt_host; }

QMessageBox::Icon icon_of(PromptLevel level) {
  switch (level) {
    case PromptLevel::Warning: return QMessageBox::Warning;
    case PromptLevel::Critical: return QMessageBox::Critical;
    case PromptLevel::Info: break;
  }
  return QMessageBox::Information;
}

}  // namespace

PromptHost& prompt_host() {
  static MessageBoxPromptHost message_boxes;
  return installed_host() != nullptr ? *installed_host() : message_boxes;
}

void set_prompt_host(PromptHost* host) { installed_host() = host; }

void MessageBoxPromptHost::open(QWindow& parent, Prompt prompt, PromptAnswer answer) {
  auto* box = new QMessageBox(icon_of(prompt.level), QGuiApplication::applicationDisplayName(),
                              QString::fromStdString(prompt.message));
  box->setInformativeText(QString::fromStdString(prompt.detail));
  // Game names and other catalog texts reach prompts: they show as the
  // characters they are, never as markup, and no link in them opens.
  box->setTextFormat(Qt::PlainText);
  for (QLabel* label : box->findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  // One role for every answer keeps them in the answers' order on every
  // platform; Enter and Escape are set explicitly instead.
  std::vector<QAbstractButton*> buttons;
  for (const std::string& label : prompt.answers) {
    buttons.push_back(box->addButton(QString::fromStdString(label), QMessageBox::ActionRole));
  }
  if (!buttons.empty()) {
    box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box->setEscapeButton(buttons.back());
  }
  // A prompt of that window: kept above it by the window manager.
  box->winId();
  if (QWindow* handle = box->windowHandle()) handle->setTransientParent(&parent);
  auto once = std::make_shared<PromptAnswer>(std::move(answer));
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, once] {
    if (!*once) return;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (box->clickedButton() == buttons[i]) index = i;
    }
    PromptAnswer run = std::move(*once);
    *once = nullptr;
    run(index);
  });
  // A box destroyed without finishing (the application ends) answers none.
  QObject::connect(box, &QObject::destroyed, [once] {
    if (!*once) return;
    PromptAnswer run = std::move(*once);
    *once = nullptr;
    run(std::nullopt);
  });
  box->open();
}

}  // namespace olvane_launcher
