#pragma once
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <memory>
#include <type_traits>

#include "core/UserInterface.h"

namespace tbm {

class TfrmWaiting;
class InputBlocker;

// The person at the screen, reached through Qt dialogs. Every method may be called from the
// thread that runs long work: the call is carried over to the user-interface thread, shown
// there, and the answer is handed back, so the work reads like a plain sequence of questions.
class QtUserInterface : public QObject, public UserInterface {
  Q_OBJECT
 public:
  explicit QtUserInterface(QWidget* window = nullptr, QObject* parent = nullptr);
  ~QtUserInterface() override;

  // The window dialogs are centred on when no modal dialog is open.
  void SetWindow(QWidget* window) { window_ = window; }

  MsgResult ShowMsgBox(const std::string& text, const std::string& caption, MsgFlags flags) override;
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialog& dialog) override;
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialog& dialog) override;
  std::optional<std::string> InputText(const std::string& caption, const std::string& prompt) override;
  std::optional<std::string> AskPin(const std::string& tokenLabel) override;
  void ShowWaiting(const std::string& caption, const std::string& prompt, WaitingMode mode) override;
  void Progress(std::uint64_t done, std::uint64_t total) override;
  void Pause(std::chrono::milliseconds duration) override;
  void OpenFolder(const std::filesystem::path& folder) override;
  void RevealFile(const std::filesystem::path& file) override;

 private:
  // Runs f on the user-interface thread and returns its result; a direct call when already
  // there.
  template <typename F>
  std::invoke_result_t<F> OnUiThread(F&& f) {
    using Result = std::invoke_result_t<F>;
    if (QThread::currentThread() == thread()) return f();
    if constexpr (std::is_void_v<Result>) {
      QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::BlockingQueuedConnection);
    } else {
      Result result{};
      QMetaObject::invokeMethod(
          this, [&result, &f] { result = f(); }, Qt::BlockingQueuedConnection);
      return result;
    }
  }

  QWidget* DialogParent() const;
  std::optional<std::filesystem::path> ChooseFile(const FileDialog& dialog, bool save);

  QPointer<QWidget> window_;
  // The waiting window of ShowWaiting calls made outside RunWithWaiting.
  std::unique_ptr<TfrmWaiting> waiting_;
  std::unique_ptr<InputBlocker> blocker_;
};

}  // namespace tbm
