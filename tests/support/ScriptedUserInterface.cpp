/*
 * Implements the scripted interface: each question takes the next prepared answer from its queue,
 * or a cancelling default when that queue is empty, and each message, dialog, waiting notice and
 * progress step is appended to a public record that tests inspect afterwards.
 */
#include "support/ScriptedUserInterface.h"

namespace tbm {

namespace {

// Removes and returns the front of the queue; an empty queue yields fallback and stays empty.
template <typename T>
T Take(std::deque<T>& queue, T fallback) {
  if (queue.empty()) return fallback;
  T value = std::move(queue.front());
  queue.pop_front();
  return value;
}

// The least committing choice: Ok for Ok, No for YesNo, Cancel for YesNoCancel; any other value
// falls through to Ok.
MsgResult CancellingAnswer(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok: return MsgResult::Ok;
    case MsgButtons::YesNo: return MsgResult::No;
    case MsgButtons::YesNoCancel: return MsgResult::Cancel;
  }
  return MsgResult::Ok;
}

}  // namespace

MsgResult ScriptedUserInterface::ShowMsgBox(const std::string& text, const std::string& caption, MsgFlags flags) {
  messages.push_back({text, caption, flags});
  // An Ok-only message takes nothing from answers, so queued answers pair only with real
  // questions.
  if (flags.buttons == MsgButtons::Ok) return MsgResult::Ok;
  return Take(answers, CancellingAnswer(flags.buttons));
}

std::optional<std::filesystem::path> ScriptedUserInterface::ChooseOpenFile(const FileDialog& dialog) {
  dialogs.push_back(dialog);
  return Take(openFiles, std::optional<std::filesystem::path>{});
}

std::optional<std::filesystem::path> ScriptedUserInterface::ChooseSaveFile(const FileDialog& dialog) {
  dialogs.push_back(dialog);
  return Take(saveFiles, std::optional<std::filesystem::path>{});
}

std::optional<std::string> ScriptedUserInterface::InputText(const std::string& caption, const std::string& prompt) {
  // The prompt is recorded as a message, so Texts() and Last() include input questions.
  messages.push_back({prompt, caption, MsgFlags{MsgIcon::None, MsgButtons::Ok, false, MsgResult::Ok}});
  return Take(texts, std::optional<std::string>{});
}

// PIN questions are answered from pins but not recorded.
std::optional<std::string> ScriptedUserInterface::AskPin(const std::string&) {
  return Take(pins, std::optional<std::string>{});
}

void ScriptedUserInterface::ShowWaiting(const std::string& caption, const std::string& prompt, WaitingMode mode) {
  waiting.push_back({caption, prompt, mode});
}

void ScriptedUserInterface::Progress(std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }

std::vector<std::string> ScriptedUserInterface::Texts() const {
  std::vector<std::string> texts;
  for (const auto& m : messages) texts.push_back(m.text);
  return texts;
}

}  // namespace tbm
