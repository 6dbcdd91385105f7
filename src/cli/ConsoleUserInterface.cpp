/*
 * Presents the user interface on the console. Messages go to the error stream, and questions are
 * answered from fields the command set in advance. When standard error is a terminal, progress is
 * drawn as a percentage redrawn on one line. lastPercent_ (-1 when nothing is drawn) is the state
 * that Progress shares with ShowMsgBox, which rubs the line out, and with closing a wait, which
 * ends it with a newline.
 */
#include "cli/ConsoleUserInterface.h"

#include <iostream>
#include <string>

#if !defined(_WIN32)
#include <termios.h>
#include <unistd.h>
#endif

namespace tbm {

namespace {

// Message texts carry "\r\n" line breaks for the window's boxes; a terminal wants "\n".
std::string ForTerminal(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

}  // namespace

ConsoleUserInterface::ConsoleUserInterface(std::ostream& err) : err_(err) {
#if !defined(_WIN32)
  // On Windows standard error never counts as a terminal, so no progress or waiting prompts are
  // drawn there.
  terminal_ = isatty(STDERR_FILENO);
#else
  terminal_ = false;
#endif
}

MsgResult ConsoleUserInterface::ShowMsgBox(const std::string& text, const std::string& caption, MsgFlags flags) {
  // Error and warning boxes are counted even when they only need Ok.
  if (flags.icon == MsgIcon::Error || flags.icon == MsgIcon::Warning) ++errorCount;
  ClearProgress();
  err_ << caption << ": " << ForTerminal(text) << "\n";
  if (flags.buttons == MsgButtons::Ok) return MsgResult::Ok;
  auto byCaption = answersByCaption.find(caption);
  // A caption-specific answer wins, then questionAnswer, otherwise No.
  MsgResult answer = byCaption != answersByCaption.end() ? byCaption->second : questionAnswer.value_or(MsgResult::No);
  err_ << "  -> " << (answer == MsgResult::Yes ? "是" : answer == MsgResult::Cancel ? "取消" : "否") << "\n";
  return answer;
}

std::optional<std::filesystem::path> ConsoleUserInterface::ChooseOpenFile(const FileDialog&) { return openFileAnswer; }
std::optional<std::filesystem::path> ConsoleUserInterface::ChooseSaveFile(const FileDialog&) { return saveFileAnswer; }
std::optional<std::string> ConsoleUserInterface::InputText(const std::string&, const std::string&) {
  return textAnswer;
}

std::optional<std::string> ConsoleUserInterface::AskPin(const std::string& tokenLabel) {
  // A PIN from --pin-file is used without asking.
  if (pin) return pin;
#if !defined(_WIN32)
  // With no terminal on standard input there is no one to ask, so there is no PIN.
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  err_ << "PIN (" << tokenLabel << "): " << std::flush;
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios hidden = saved;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
  std::string line;
  std::getline(std::cin, line);
  // Echo is restored before the read result is checked, so even end of input leaves the terminal
  // as it was.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  err_ << "\n";
  if (!std::cin) return std::nullopt;
  return line;
#else
  return std::nullopt;
#endif
}

void ConsoleUserInterface::ShowWaiting(const std::string&, const std::string& prompt, WaitingMode mode) {
  if (mode == WaitingMode::Close) {
    if (terminal_ && lastPercent_ >= 0) err_ << "\n";
    lastPercent_ = -1;
    return;
  }
  if (terminal_) err_ << ForTerminal(prompt) << "\n";
}

void ConsoleUserInterface::Progress(std::uint64_t done, std::uint64_t total) {
  if (!terminal_ || total == 0) return;
  if (done >= total) {
    ClearProgress();
    return;
  }
  // For example, done 3 of total 8 gives 37. An unchanged percentage is not redrawn.
  int percent = static_cast<int>(done * 100 / total);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  err_ << "\r" << percent << "%" << std::flush;
}

void ConsoleUserInterface::ClearProgress() {
  if (lastPercent_ < 0) return;
  // Since done < total, at most "99%" is drawn, and four blanks cover it.
  err_ << "\r    \r" << std::flush;
  lastPercent_ = -1;
}

}  // namespace tbm
