#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tbm {

enum class MsgIcon { None, Information, Question, Warning, Error };
enum class MsgButtons { Ok, YesNo, YesNoCancel };
enum class MsgResult { Ok, Yes, No, Cancel };

struct MsgFlags {
  MsgIcon icon = MsgIcon::Information;
  MsgButtons buttons = MsgButtons::Ok;
  bool topmost = false;
  MsgResult defaultButton = MsgResult::Ok;
};

// The three shapes nearly every message of the program takes.
inline MsgFlags InfoFlags() { return {MsgIcon::Information, MsgButtons::Ok, true, MsgResult::Ok}; }
inline MsgFlags ErrorFlags() { return {MsgIcon::Error, MsgButtons::Ok, false, MsgResult::Ok}; }
inline MsgFlags YesNoFlags() { return {MsgIcon::Question, MsgButtons::YesNo, false, MsgResult::Yes}; }

struct FileFilter {
  std::string description;            // "可编辑投标文件"
  std::vector<std::string> patterns;  // {"*.tbt"}
};

struct FileDialog {
  std::string title;
  std::vector<FileFilter> filters;
  std::filesystem::path startFolder;
  std::string proposedName;  // file name (or full path) shown in the name field
};

enum class WaitingMode { Animated = 0, Still = 1, Close = 3 };

// How a flow talks to the person at the screen. The window implements it with dialogs, the
// command-line tool from its flags and the terminal, tests with prepared answers.
class UserInterface {
 public:
  virtual ~UserInterface() = default;
  virtual MsgResult ShowMsgBox(const std::string& text, const std::string& caption, MsgFlags flags) = 0;
  virtual std::optional<std::filesystem::path> ChooseOpenFile(const FileDialog& dialog) = 0;
  virtual std::optional<std::filesystem::path> ChooseSaveFile(const FileDialog& dialog) = 0;
  virtual std::optional<std::string> InputText(const std::string& caption, const std::string& prompt) = 0;
  virtual std::optional<std::string> AskPin(const std::string& tokenLabel) = 0;
  virtual void ShowWaiting(const std::string& caption, const std::string& prompt, WaitingMode mode) = 0;
  virtual void Progress(std::uint64_t done, std::uint64_t total) = 0;
  virtual void Pause(std::chrono::milliseconds duration) = 0;
  // The desktop's file manager: a folder shown, or a file shown selected in its folder.
  virtual void OpenFolder(const std::filesystem::path& folder) {}
  virtual void RevealFile(const std::filesystem::path& file) {}
};

// Shows the waiting window for as long as it lives, or until Close: however the work ends,
// the window does not stay behind.
class WaitingWindow {
 public:
  WaitingWindow(UserInterface& ui, const std::string& caption, const std::string& prompt,
                WaitingMode mode = WaitingMode::Animated)
      : ui_(ui) {
    ui_.ShowWaiting(caption, prompt, mode);
  }
  ~WaitingWindow() { Close(); }
  WaitingWindow(const WaitingWindow&) = delete;
  WaitingWindow& operator=(const WaitingWindow&) = delete;

  void Close() {
    if (open_) ui_.ShowWaiting("", "", WaitingMode::Close);
    open_ = false;
  }

 private:
  UserInterface& ui_;
  bool open_ = true;
};

}  // namespace tbm
