#pragma once
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

#include "core/UserInterface.h"

namespace tbm {

// The command-line tool's side of the conversation: messages go to standard error as
// "caption: text", questions are answered from the command's flags and never block, and
// progress is drawn on one terminal line when standard error is a terminal, and rubbed out
// when its operation ends.
class ConsoleUserInterface : public UserInterface {
 public:
  explicit ConsoleUserInterface(std::ostream& err);

  // The answer to every yes/no question (for example --overwrite); No when unset.
  std::optional<MsgResult> questionAnswer;
  // Answers to particular questions, by their caption; these win over questionAnswer.
  std::map<std::string, MsgResult> answersByCaption;
  // A PIN read from --pin-file; without one the terminal is asked.
  std::optional<std::string> pin;
  // Answers a command gives in advance to the file and text questions of its flow.
  std::optional<std::filesystem::path> openFileAnswer;
  std::optional<std::filesystem::path> saveFileAnswer;
  std::optional<std::string> textAnswer;
  // Number of error messages shown; the tool exits non-zero when any was shown.
  int errorCount = 0;

  MsgResult ShowMsgBox(const std::string& text, const std::string& caption, MsgFlags flags) override;
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialog& dialog) override;
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialog& dialog) override;
  std::optional<std::string> InputText(const std::string& caption, const std::string& prompt) override;
  std::optional<std::string> AskPin(const std::string& tokenLabel) override;
  void ShowWaiting(const std::string& caption, const std::string& prompt, WaitingMode mode) override;
  void Progress(std::uint64_t done, std::uint64_t total) override;
  void Pause(std::chrono::milliseconds) override {}

 private:
  // Rubs out the percentage drawn on the terminal's current line (an operation that has
  // finished, or a message to show), so that what comes next, a message or the command's own
  // output, starts at the beginning of the line.
  void ClearProgress();

  std::ostream& err_;
  bool terminal_;
  int lastPercent_ = -1;
};

}  // namespace tbm
