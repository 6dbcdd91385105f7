#pragma once
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/Progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tbm {

// The small borderless window that tells the person to wait while long work runs: a prompt,
// the real progress of the work and a button that asks the work to stop. At most one is
// shown at a time.
class TfrmWaiting : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmWaiting(QWidget* owner);
  ~TfrmWaiting() override;

  void SetTexts(const QString& caption, const QString& prompt);
  // total 0: the amount of work is not known yet; the bar just shows activity.
  void SetProgress(std::uint64_t done, std::uint64_t total);
  void SetCancellable(bool cancellable);

  // Shows the window centred on its owner, unless a dialog asked for it to stay hidden.
  void RequestShow();
  // A dialog of the work is about to be shown: the window steps aside until it is closed,
  // so the question is not covered by "please wait".
  void Suppress();
  void Unsuppress();

  // The window currently in use, if any.
  static TfrmWaiting* Current();

 signals:
  void cancelRequested();
  // The window came into view: the wait is noticeable now.
  void appeared();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void CentreOnOwner();

  QPointer<QWidget> owner_;
  QLabel* lblPrompt_;
  QProgressBar* pbProgress_;
  QPushButton* btnCancel_;
  bool wanted_ = false;
  int suppressed_ = 0;
  QPoint dragOffset_;
  TfrmWaiting* previous_;
};

// Keeps the person's hands off a window while work runs for it: from the start, mouse,
// keyboard and close requests for the window are swallowed (so a quick piece of work does
// not flash a greyed-out window); once the wait becomes noticeable its controls are greyed
// out too. Dialogs the window owns are windows of their own and stay usable.
class InputBlocker : public QObject {
 public:
  explicit InputBlocker(QWidget* window);
  ~InputBlocker() override;
  void DisableControls();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  std::vector<QPointer<QWidget>> disabled_;
};

// Runs work on a thread of its own behind the waiting window and returns its result. The
// owner takes no input meanwhile (InputBlocker) and the user-interface thread keeps serving
// events, so the work may ask questions through a QtUserInterface. The work reports
// progress and sees the cancel request through its OperationControl. An exception of the
// work is thrown again here, on the calling thread. Must be called on the user-interface
// thread. stop, when given, is a second way to ask the work to stop (the page the work is
// for was let go): it counts as pressing the window's cancel button.
bool RunWithWaiting(QWidget* owner, const QString& caption, const QString& prompt,
                    const std::function<bool(const OperationControl&)>& work, const std::atomic<bool>* stop = nullptr);

}  // namespace tbm
