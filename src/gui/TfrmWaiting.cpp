/*
 * Runs long work on a worker thread while this thread keeps serving events. It shows a borderless
 * waiting window after a short delay and keeps input away from the owner window. RunWithWaiting
 * builds an InputBlocker, which swallows input to the owner at once, and a TfrmWaiting; a timer
 * then copies the worker's atomic progress into the window and carries an outside stop request
 * back to it. When the window first appears, the blocker greys out the owner's controls, and
 * Suppress and Unsuppress hide the window around dialogs of the work. Each TfrmWaiting becomes the
 * current one on construction and hands that role back to the one before it on destruction.
 */
#include "gui/TfrmWaiting.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace tbm {

namespace {

// The latest waiting window still alive; each window keeps the one it replaced in previous_, so
// windows destroyed in reverse order restore it step by step.
TfrmWaiting* gCurrent = nullptr;

// Work that ends quickly never flashes the window.
constexpr int kShowDelayMs = 200;
// How often the poll timer copies the worker's progress into the window and checks the outside
// stop flag.
constexpr int kProgressPollMs = 50;

}  // namespace

// Parented to the owner's top-level window so the tool window stays with it; owner_ is a QPointer,
// so CentreOnOwner sees null if that window is destroyed first.
TfrmWaiting::TfrmWaiting(QWidget* owner)
    : QWidget(owner ? owner->window() : nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      owner_(owner ? owner->window() : nullptr),
      previous_(gCurrent) {
  setObjectName(QStringLiteral("TfrmWaiting"));
  setFixedSize(353, 69);

  lblPrompt_ = new QLabel(this);
  lblPrompt_->setObjectName(QStringLiteral("lblPrompt"));
  lblPrompt_->setAlignment(Qt::AlignCenter);
  lblPrompt_->setStyleSheet(QStringLiteral("color: #1e293b; background: transparent;"));
  QFont font = lblPrompt_->font();
  font.setBold(true);
  lblPrompt_->setFont(font);

  pbProgress_ = new QProgressBar(this);
  pbProgress_->setObjectName(QStringLiteral("pbProgress"));
  // A 0..0 range makes the bar a busy indicator until SetProgress gets a nonzero total.
  pbProgress_->setRange(0, 0);
  pbProgress_->setTextVisible(true);
  pbProgress_->setFixedHeight(16);
  pbProgress_->setAlignment(Qt::AlignCenter);
  pbProgress_->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid #94a3b8; border-radius: 3px; background: #f8fafc; color: #0f172a;"
      " font-size: 11px; }"
      "QProgressBar::chunk { background: #3b82f6; border-radius: 2px; }"));

  btnCancel_ = new QPushButton(QStringLiteral("取消"), this);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  btnCancel_->setFixedSize(56, 22);
  btnCancel_->setCursor(Qt::ArrowCursor);
  // Disabling the button means the signal is emitted once per window; the new prompt shows the
  // request was taken while the work winds down.
  connect(btnCancel_, &QPushButton::clicked, this, [this] {
    btnCancel_->setEnabled(false);
    lblPrompt_->setText(QStringLiteral("正在取消，请稍候..."));
    emit cancelRequested();
  });

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(pbProgress_, 1);
  row->addWidget(btnCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 8, 10, 9);
  layout->setSpacing(5);
  layout->addWidget(lblPrompt_);
  layout->addLayout(row);

  gCurrent = this;
}

TfrmWaiting::~TfrmWaiting() {
  // Restores the previous window only while this one is still current; a window destroyed out of
  // order leaves gCurrent as it is.
  if (gCurrent == this) gCurrent = previous_;
}

TfrmWaiting* TfrmWaiting::Current() { return gCurrent; }

void TfrmWaiting::SetTexts(const QString& caption, const QString& prompt) {
  setWindowTitle(caption);
  lblPrompt_->setText(prompt);
}

void TfrmWaiting::SetProgress(std::uint64_t done, std::uint64_t total) {
  if (total == 0) {
    // Switches back to the busy indicator only when the bar is not already in that mode.
    if (pbProgress_->maximum() != 0) pbProgress_->setRange(0, 0);
    return;
  }
  // The bar counts in thousandths so any 64-bit count fits its int range: done 3 of total 8 gives
  // share 0.375 and value 375; done at or past total is clamped to 1000.
  if (pbProgress_->maximum() != 1000) pbProgress_->setRange(0, 1000);
  const double share = done >= total ? 1.0 : double(done) / double(total);
  pbProgress_->setValue(int(share * 1000));
}

void TfrmWaiting::SetCancellable(bool cancellable) { btnCancel_->setVisible(cancellable); }

void TfrmWaiting::RequestShow() {
  // The request is remembered even while suppressed, so the matching Unsuppress can show the
  // window later.
  wanted_ = true;
  if (suppressed_ > 0) return;
  CentreOnOwner();
  show();
  raise();
}

void TfrmWaiting::Suppress() {
  // Suppress calls nest: only the first one hides the window.
  if (suppressed_++ == 0) hide();
}

void TfrmWaiting::Unsuppress() {
  // With two Suppress calls, the first Unsuppress only drops the count to 1; the second brings it
  // to 0 and shows the window again if RequestShow had been called.
  if (--suppressed_ == 0 && wanted_) RequestShow();
}

// Uses the owner's frame while it is visible, otherwise the primary screen's free area; with
// neither, the window keeps its position.
void TfrmWaiting::CentreOnOwner() {
  QRect area;
  if (owner_ && owner_->isVisible()) {
    area = owner_->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

void TfrmWaiting::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Fires on every show, including a re-show after Unsuppress; InputBlocker::DisableControls does
  // nothing once it has disabled something.
  emit appeared();
}

void TfrmWaiting::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, height());
  background.setColorAt(0, QColor(0xf1, 0xf5, 0xf9));
  background.setColorAt(1, QColor(0xdb, 0xe4, 0xee));
  painter.setPen(QPen(QColor(0x64, 0x74, 0x8b), 1));
  painter.setBrush(background);
  // The rectangle is shrunk by one pixel so the right and bottom border lines fall inside the
  // widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x3b, 0x82, 0xf6));
  painter.drawRect(QRect(1, 1, 4, height() - 2));
}

// The window has no title bar; it is moved by dragging it anywhere.
void TfrmWaiting::mousePressEvent(QMouseEvent* event) {
  // The cursor's offset from the window corner is kept so the window moves with the cursor without
  // jumping.
  if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TfrmWaiting::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
}

InputBlocker::InputBlocker(QWidget* window) : window_(window) {
  // Filters events for the whole application; without a window nothing is installed.
  if (window_) qApp->installEventFilter(this);
}

InputBlocker::~InputBlocker() {
  // Re-enables only widgets this blocker disabled that still exist; controls that were already
  // disabled stay disabled.
  qApp->removeEventFilter(this);
  for (const QPointer<QWidget>& widget : disabled_)
    if (widget) widget->setEnabled(true);
}

void InputBlocker::DisableControls() {
  // Once something has been disabled, later calls return at once. Only direct child widgets of the
  // window are touched, and controls already disabled are left out of disabled_.
  if (!window_ || !disabled_.empty()) return;
  for (QObject* child : window_->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget->isWindow() || !widget->isEnabled()) continue;
    widget->setEnabled(false);
    disabled_.emplace_back(widget);
  }
}

// Returning true drops the event before it reaches its target; events for widgets of other
// windows, such as the waiting window and dialogs, pass through.
bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Close: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!window_ || !widget || widget->window() != window_) return false;
      // An accepted shortcut override keeps the window's shortcuts from firing.
      if (event->type() == QEvent::ShortcutOverride) event->accept();
      else event->ignore();
      return true;
    }
    default: return false;
  }
}

// The blocker, window, timer and loop below live on this stack until the worker has been joined;
// the worker's references to loop, result and error depend on that.
bool RunWithWaiting(QWidget* owner, const QString& caption, const QString& prompt,
                    const std::function<bool(const OperationControl&)>& work, const std::atomic<bool>* stop) {
  // What the worker and this thread both touch; everything else stays on one side.
  struct Shared {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
  };
  // Held by shared_ptr so the signal lambdas and the worker each keep it alive by value.
  auto shared = std::make_shared<Shared>();

  InputBlocker blocker(owner ? owner->window() : nullptr);
  TfrmWaiting waiting(owner);
  waiting.SetTexts(caption, prompt);
  // Cancelling only sets the flag; the work has to check control.cancel to stop.
  QObject::connect(&waiting, &TfrmWaiting::cancelRequested, [shared] { shared->cancel = true; });

  QTimer poll;
  poll.setInterval(kProgressPollMs);
  // Runs on this thread; using the window as context ends the connection when the window goes.
  QObject::connect(&poll, &QTimer::timeout, &waiting, [&waiting, shared, stop] {
    waiting.SetProgress(shared->done.load(), shared->total.load());
    if (stop && stop->load()) shared->cancel = true;
  });
  poll.start();
  // Greyed out only while the window is in view, not behind a question of the work.
  QObject::connect(&waiting, &TfrmWaiting::appeared, &waiting, [&blocker] { blocker.DisableControls(); });
  // If the work ends within the delay, the window is destroyed first and the timer never fires, so
  // it never appears.
  QTimer::singleShot(kShowDelayMs, &waiting, [&waiting] { waiting.RequestShow(); });
  QApplication::setOverrideCursor(Qt::BusyCursor);

  QEventLoop loop;
  bool result = false;
  std::exception_ptr error;
  std::thread worker([&, shared] {
    OperationControl control;
    control.progress = [shared](std::uint64_t done, std::uint64_t total) {
      shared->total = total;
      shared->done = done;
    };
    // The work reads the flag through a pointer into shared, which the worker lambda keeps alive.
    control.cancel = &shared->cancel;
    try {
      result = work(control);
    } catch (...) {
      error = std::current_exception();
    }
    shared->finished = true;
    // Queued, so quit runs on this thread; finished is set first so the loop condition sees it
    // once exec returns.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  // Something else may end the loop early (the application quitting); the worker may still
  // need this thread to answer a question, so keep serving events until it is done.
  while (!shared->finished.load()) loop.exec();
  // Joined only after finished is seen, so the join waits just for the worker's last steps.
  worker.join();

  QApplication::restoreOverrideCursor();
  // The exception of the work is thrown again only after the cursor is restored and the worker is
  // joined.
  if (error) std::rethrow_exception(error);
  return result;
}

}  // namespace tbm
