/*
 * Implements the UserInterface questions with Qt dialogs, each built inside OnUiThread, so a call
 * from a worker thread blocks until the user-interface thread has shown the dialog and produced
 * the answer. Each dialog is parented through DialogParent and runs its exec() under a
 * DialogScope, which moves the current waiting window aside and shows an arrow pointer for as long
 * as the dialog is up. ShowWaiting either retitles the window that RunWithWaiting owns, or keeps
 * its own waiting window and input blocker alive until a Close call. Progress and Pause behave
 * differently depending on the calling thread, so they work from either side.
 */
#include "gui/QtUserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <map>
#include <thread>

#include "gui/DesktopShell.h"
#include "gui/QtText.h"
#include "gui/TfrmWaiting.h"

namespace tbm {

namespace {

// While a dialog is up, the waiting window steps aside and the pointer is an arrow again.
class DialogScope {
 public:
  // The waiting window is held by QPointer, so if it is destroyed while the dialog is open the
  // destructor sees null and skips Unsuppress. An arrow is pushed only when some override cursor
  // is already active, and cursorPushed_ lets the destructor pop exactly the one it pushed.
  DialogScope() : waiting_(TfrmWaiting::Current()) {
    if (waiting_) waiting_->Suppress();
    if (QApplication::overrideCursor()) {
      QApplication::setOverrideCursor(Qt::ArrowCursor);
      cursorPushed_ = true;
    }
  }
  ~DialogScope() {
    if (cursorPushed_) QApplication::restoreOverrideCursor();
    if (waiting_) waiting_->Unsuppress();
  }
  // A copy would restore the cursor and unsuppress the waiting window a second time, so copying is
  // forbidden.
  DialogScope(const DialogScope&) = delete;
  DialogScope& operator=(const DialogScope&) = delete;

 private:
  QPointer<TfrmWaiting> waiting_;
  bool cursorPushed_ = false;
};

// MsgIcon::Error maps to Critical. A value outside the listed enumerators falls through to NoIcon.
QMessageBox::Icon BoxIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::None: return QMessageBox::NoIcon;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// Builds the "description (patterns)" form that QFileDialog reads, e.g. description "Bids" with
// {"*.zbs", "*.zgy"} gives "Bids (*.zbs *.zgy)".
QString FilterText(const FileFilter& filter) {
  QStringList patterns;
  for (const std::string& pattern : filter.patterns) patterns << QStr(pattern);
  return QStr(filter.description) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

}  // namespace

QtUserInterface::QtUserInterface(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

QtUserInterface::~QtUserInterface() = default;

QWidget* QtUserInterface::DialogParent() const {
  // A dialog opened while another modal dialog is up is parented on that dialog, so it stacks
  // above it. Otherwise it uses the window given at construction or by SetWindow, which is null if
  // that window has been destroyed.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return window_;
}

MsgResult QtUserInterface::ShowMsgBox(const std::string& text, const std::string& caption, MsgFlags flags) {
  return OnUiThread([&]() -> MsgResult {
    QMessageBox box(DialogParent());
    box.setObjectName(QStringLiteral("ShowMsgBox"));
    box.setWindowTitle(QStr(caption));
    box.setText(QMessageText(text));
    box.setIcon(BoxIcon(flags.icon));
    if (flags.topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // Each added button is mapped to its answer and relabelled with a Chinese caption. The button
    // whose answer equals flags.defaultButton becomes the default.
    std::map<QAbstractButton*, MsgResult> results;
    auto add = [&](QMessageBox::StandardButton which, const char* label, MsgResult result) {
      QPushButton* button = box.addButton(which);
      button->setText(QString::fromUtf8(label));
      results[button] = result;
      if (result == flags.defaultButton) box.setDefaultButton(button);
      return button;
    };
    QAbstractButton* escape = nullptr;
    switch (flags.buttons) {
      case MsgButtons::Ok: escape = add(QMessageBox::Ok, "确定", MsgResult::Ok); break;
      case MsgButtons::YesNo:
        add(QMessageBox::Yes, "是", MsgResult::Yes);
        escape = add(QMessageBox::No, "否", MsgResult::No);
        break;
      case MsgButtons::YesNoCancel:
        add(QMessageBox::Yes, "是", MsgResult::Yes);
        add(QMessageBox::No, "否", MsgResult::No);
        escape = add(QMessageBox::Cancel, "取消", MsgResult::Cancel);
        break;
    }
    // Esc and the title-bar close act as the last button of each set: Ok, No or Cancel.
    box.setEscapeButton(escape);

    DialogScope scope;
    box.exec();
    auto clicked = results.find(box.clickedButton());
    // clickedButton gives no mapped entry when the box was closed without a button press, and then
    // the escape button's answer is returned.
    return clicked != results.end() ? clicked->second : results[escape];
  });
}

std::optional<std::filesystem::path> QtUserInterface::ChooseFile(const FileDialog& request, bool save) {
  return OnUiThread([&]() -> std::optional<std::filesystem::path> {
    QFileDialog dialog(DialogParent(), QStr(request.title));
    dialog.setObjectName(save ? QStringLiteral("dlgSave") : QStringLiteral("dlgOpen"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The flows ask about replacing a file themselves, in their own words.
    if (save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const FileFilter& filter : request.filters) filters << FilterText(filter);
    // With no filters requested, a single catch-all filter is offered. The first filter is
    // preselected in either case.
    if (filters.isEmpty()) filters << QStringLiteral("所有文件 (*)");
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
    // An empty start folder or proposed name leaves Qt's own default in place.
    if (!request.startFolder.empty()) dialog.setDirectory(QPath(request.startFolder));
    if (!request.proposedName.empty()) dialog.selectFile(QStr(request.proposedName));
    dialog.resize(780, 500);

    DialogScope scope;
    // Cancel, or an accept with no selection, gives nullopt. The file modes allow a single file,
    // so only the first entry is used.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return FsPath(dialog.selectedFiles().first());
  });
}

std::optional<std::filesystem::path> QtUserInterface::ChooseOpenFile(const FileDialog& dialog) {
  return ChooseFile(dialog, false);
}

std::optional<std::filesystem::path> QtUserInterface::ChooseSaveFile(const FileDialog& dialog) {
  return ChooseFile(dialog, true);
}

std::optional<std::string> QtUserInterface::InputText(const std::string& caption, const std::string& prompt) {
  return OnUiThread([&]() -> std::optional<std::string> {
    QInputDialog dialog(DialogParent());
    dialog.setObjectName(QStringLiteral("InputText"));
    dialog.setWindowTitle(QStr(caption));
    // The prompt's "\r\n" breaks become "\n" and the text is trimmed, so a trailing line break
    // adds no empty line under the label.
    dialog.setLabelText(QMessageText(prompt).trimmed());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QString());
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    // Width is fixed at 380 and the height comes from the dialog's size hint.
    dialog.resize(380, dialog.sizeHint().height());
    DialogScope scope;
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return StdStr(dialog.textValue());
  });
}

std::optional<std::string> QtUserInterface::AskPin(const std::string& tokenLabel) {
  return OnUiThread([&]() -> std::optional<std::string> {
    QInputDialog dialog(DialogParent());
    dialog.setObjectName(QStringLiteral("AskPin"));
    dialog.setWindowTitle(QStringLiteral("输入PIN码"));
    dialog.setLabelText(QStringLiteral("请输入证书设备（%1）的PIN码：").arg(QStr(tokenLabel)));
    dialog.setInputMode(QInputDialog::TextInput);
    // The PIN is masked as it is typed. The label names the token, so the person knows which
    // device is meant.
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    DialogScope scope;
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return StdStr(dialog.textValue());
  });
}

void QtUserInterface::ShowWaiting(const std::string& caption, const std::string& prompt, WaitingMode mode) {
  OnUiThread([&] {
    TfrmWaiting* current = TfrmWaiting::Current();
    if (current && current != waiting_.get()) {
      // Work run by RunWithWaiting: its window shows the flow's words and closes with it.
      if (mode != WaitingMode::Close) current->SetTexts(QStr(caption), QStr(prompt));
      return;
    }
    // Close releases only this object's own window and blocker. The busy cursor is popped only
    // when waiting_ exists, matching the push made when the window was created. A Close while
    // RunWithWaiting's window is current has already returned above.
    if (mode == WaitingMode::Close) {
      if (waiting_) QApplication::restoreOverrideCursor();
      waiting_.reset();
      blocker_.reset();
      return;
    }
    // The first call disables the top-level window's controls, creates a waiting window that
    // cannot be cancelled, and pushes a busy cursor. Later calls reuse all of these and change
    // only the texts and progress.
    if (!waiting_) {
      blocker_ = std::make_unique<InputBlocker>(window_ ? window_->window() : nullptr);
      blocker_->DisableControls();
      waiting_ = std::make_unique<TfrmWaiting>(window_);
      waiting_->SetCancellable(false);
      QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    waiting_->SetTexts(QStr(caption), QStr(prompt));
    // Still sets the progress to 0 of 1; any other mode sets it to 0 of 0.
    if (mode == WaitingMode::Still) waiting_->SetProgress(0, 1);
    else waiting_->SetProgress(0, 0);
    waiting_->RequestShow();
    // The caller goes on working on this thread: let the window paint first.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
}

void QtUserInterface::Progress(std::uint64_t done, std::uint64_t total) {
  auto update = [done, total] {
    if (TfrmWaiting* waiting = TfrmWaiting::Current()) waiting->SetProgress(done, total);
  };
  // From a worker thread the update is queued rather than blocking, so the worker never waits on
  // painting. done and total are captured by value because the lambda runs later. The window is
  // looked up only when the lambda runs, so if it has closed by then nothing happens.
  if (QThread::currentThread() == thread()) update();
  else QMetaObject::invokeMethod(this, update, Qt::QueuedConnection);
}

void QtUserInterface::Pause(std::chrono::milliseconds duration) {
  // A worker thread just sleeps, since it has no windows to keep alive.
  if (QThread::currentThread() != thread()) {
    std::this_thread::sleep_for(duration);
    return;
  }
  // On the user-interface thread the window keeps painting while the flow waits.
  QEventLoop loop;
  // The timer quits the local loop after the duration. User input is excluded, so clicks made
  // during the pause are not acted on.
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void QtUserInterface::OpenFolder(const std::filesystem::path& folder) {
  // File-manager calls are carried to the user-interface thread, and the caller waits until they
  // return.
  OnUiThread([&] { ShowFolderInFileManager(folder); });
}

void QtUserInterface::RevealFile(const std::filesystem::path& file) {
  OnUiThread([&] { ShowFileInFileManager(file); });
}

}  // namespace tbm
