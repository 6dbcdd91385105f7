#pragma once
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/UserInterface.h"

namespace tbm {

// A UserInterface for tests and benchmark tools: answers come from queues prepared in
// advance and every message is recorded. An empty queue answers with the cancelling choice
// (no file, no text, Cancel/No/Ok), so a forgotten answer never blocks.
class ScriptedUserInterface : public UserInterface {
 public:
  struct Message {
    std::string text;
    std::string caption;
    MsgFlags flags;
  };
  struct Waiting {
    std::string caption;
    std::string prompt;
    WaitingMode mode;
  };

  std::deque<MsgResult> answers;
  std::deque<std::optional<std::filesystem::path>> openFiles;
  std::deque<std::optional<std::filesystem::path>> saveFiles;
  std::deque<std::optional<std::string>> texts;
  std::deque<std::optional<std::string>> pins;

  std::vector<Message> messages;
  std::vector<FileDialog> dialogs;
  std::vector<Waiting> waiting;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::chrono::milliseconds paused{0};
  std::vector<std::filesystem::path> shownInFileManager;

  MsgResult ShowMsgBox(const std::string& text, const std::string& caption, MsgFlags flags) override;
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialog& dialog) override;
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialog& dialog) override;
  std::optional<std::string> InputText(const std::string& caption, const std::string& prompt) override;
  std::optional<std::string> AskPin(const std::string& tokenLabel) override;
  void ShowWaiting(const std::string& caption, const std::string& prompt, WaitingMode mode) override;
  void Progress(std::uint64_t done, std::uint64_t total) override;
  void Pause(std::chrono::milliseconds duration) override { paused += duration; }
  void OpenFolder(const std::filesystem::path& folder) override { shownInFileManager.push_back(folder); }
  void RevealFile(const std::filesystem::path& file) override { shownInFileManager.push_back(file); }

  // Texts of all messages shown so far, in order.
  std::vector<std::string> Texts() const;
  const Message* Last() const { return messages.empty() ? nullptr : &messages.back(); }
};

}  // namespace tbm
