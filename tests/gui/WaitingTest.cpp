// Long work off the user-interface thread: the waiting window, progress, cancellation,
// errors, and questions the work asks through the Qt side of the port.
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "GuiTestSupport.h"
#include "core/Errors.h"
#include "gui/QtUserInterface.h"
#include "gui/TfrmWaiting.h"

namespace tbm {
namespace {

using namespace test;
using namespace std::chrono_literals;

// A small window standing for the owner of the work.
struct Owner {
  QWidget window;
  // The button is parented to the window, so it is destroyed with it.
  QPushButton* button = new QPushButton(QStringLiteral("x"), &window);
  Owner() {
    window.resize(400, 300);
    window.show();
  }
};

TEST(RunWithWaitingTest, WorkRunsOffThisThreadWithTheOwnerDisabledAndRealProgressShown) {
  Owner owner;
  const auto uiThread = std::this_thread::get_id();
  // The watch timer sets finish once it has seen a progress value. Without that, the work loop
  // would end by itself after 500 × 10 ms = 5 s.
  std::atomic<bool> finish{false};
  std::thread::id workThread;
  int shownPercent = -1;
  bool ownerWasDisabled = false;
  QString prompt;
  int clicks = 0;
  QObject::connect(owner.button, &QPushButton::clicked, [&] { ++clicks; });
  // Before the waiting window appears the owner looks as before but takes no input.
  QTimer::singleShot(20, [&] {
    EXPECT_TRUE(owner.button->isEnabled());
    QTest::mouseClick(owner.button, Qt::LeftButton);
    QTest::keyClick(owner.button, Qt::Key_Space);
  });

  // Watches from this thread while the work runs.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    TfrmWaiting* waiting = TfrmWaiting::Current();
    if (!waiting || !waiting->isVisible()) return;
    auto* bar = waiting->findChild<QProgressBar*>(QStringLiteral("pbProgress"));
    // The percentage is derived from the bar: a report of 40 of 100 gives 40 × 100 / 100 = 40.
    if (bar->maximum() > 0 && bar->value() > 0) shownPercent = bar->value() * 100 / bar->maximum();
    ownerWasDisabled = !owner.button->isEnabled();
    prompt = waiting->findChild<QLabel*>(QStringLiteral("lblPrompt"))->text();
    if (shownPercent >= 0) finish = true;
  });
  watch.start(10);

  // RunWithWaiting returns the work's own result, here true.
  const bool result = RunWithWaiting(&owner.window, QStringLiteral("标题"), QStringLiteral("正在工作，请等待..."),
                                     [&](const OperationControl& control) {
                                       workThread = std::this_thread::get_id();
                                       control.Report(40, 100);
                                       for (int i = 0; i < 500 && !finish; ++i) std::this_thread::sleep_for(10ms);
                                       return true;
                                     });
  EXPECT_TRUE(result);
  EXPECT_NE(workThread, uiThread);
  EXPECT_EQ(shownPercent, 40);
  EXPECT_TRUE(ownerWasDisabled);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(prompt, QStringLiteral("正在工作，请等待..."));
  EXPECT_TRUE(owner.button->isEnabled()) << "the owner is usable again";
  // Once RunWithWaiting returns, no waiting window is current any more.
  EXPECT_EQ(TfrmWaiting::Current(), nullptr);
  QTest::mouseClick(owner.button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST(RunWithWaitingTest, ErrorsOfTheWorkAreThrownAgainOnTheCallingThread) {
  Owner owner;
  try {
    // The work throws on its own thread. The same ArchiveError type and message must come out of
    // this call, and the owner must be enabled again with no override cursor left.
    RunWithWaiting(&owner.window, {}, {}, [](const OperationControl&) -> bool { throw ArchiveError("压缩包已损坏"); });
    FAIL() << "nothing thrown";
  } catch (const ArchiveError& error) {
    EXPECT_STREQ(error.what(), "压缩包已损坏");
  }
  EXPECT_TRUE(owner.button->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(RunWithWaitingTest, CancelButtonAsksTheWorkToStop) {
  Owner owner;
  QTimer press;
  // Every 20 ms the timer clicks Cancel if the waiting window is visible. The work's next
  // ThrowIfCancelled raises CancelledError, which comes out of RunWithWaiting.
  QObject::connect(&press, &QTimer::timeout, [] {
    if (TfrmWaiting* waiting = TfrmWaiting::Current(); waiting && waiting->isVisible())
      waiting->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
  });
  press.start(20);
  EXPECT_THROW(RunWithWaiting(&owner.window, {}, {},
                              [](const OperationControl& control) {
                                for (int i = 0; i < 1000; ++i) {
                                  control.ThrowIfCancelled();
                                  std::this_thread::sleep_for(10ms);
                                }
                                return true;
                              }),
               CancelledError);
}

TEST(QtUserInterfaceTest, QuestionsFromTheWorkAreAskedOnThisThreadWithChineseButtons) {
  struct Case {
    MsgButtons buttons;
    const char* press;
    MsgResult expected;
    QStringList labels;
  };
  // Each case gives the button to press, the answer expected and the button labels. The labels are
  // compared after sorting, so their order is not tested.
  const Case cases[] = {
      {MsgButtons::YesNoCancel, "否", MsgResult::No, {"是", "否", "取消"}},
      {MsgButtons::YesNo, "是", MsgResult::Yes, {"是", "否"}},
      {MsgButtons::Ok, "确定", MsgResult::Ok, {"确定"}},
  };
  Owner owner;
  QtUserInterface ui(&owner.window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    QStringList labels;
    QString title, text;
    bool onTop = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModal<QMessageBox>([&](QMessageBox& box) {
      for (QAbstractButton* button : box.buttons()) labels << button->text();
      title = box.windowTitle();
      text = box.text();
      icon = box.icon();
      onTop = box.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      for (QAbstractButton* button : box.buttons())
        if (button->text() == QString::fromUtf8(c.press)) button->click();
    });
    MsgResult answer = MsgResult::Cancel;
    RunWithWaiting(&owner.window, {}, {}, [&](const OperationControl&) {
      // The question is asked from the work thread but is expected to be shown on the test thread.
      // "\r\n" is expected to arrive as "\n", and with the third option true the box is expected
      // to stay on top.
      answer = ui.ShowMsgBox("第一行\r\n第二行", "提示", {MsgIcon::Question, c.buttons, true, MsgResult::Ok});
      return true;
    });
    EXPECT_EQ(answer, c.expected);
    labels.sort();
    QStringList expected = c.labels;
    expected.sort();
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(title, QStringLiteral("提示"));
    EXPECT_EQ(text, QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_TRUE(onTop);
  }
}

TEST(QtUserInterfaceTest, ClosingABoxWithEscapeGivesTheCancellingAnswer) {
  struct Case {
    MsgButtons buttons;
    MsgResult expected;
  };
  // Escape yields Cancel, No or Ok depending on the buttons, never the MsgResult::Yes passed in
  // the options.
  const Case cases[] = {{MsgButtons::YesNoCancel, MsgResult::Cancel},
                        {MsgButtons::YesNo, MsgResult::No},
                        {MsgButtons::Ok, MsgResult::Ok}};
  Owner owner;
  QtUserInterface ui(&owner.window);
  for (const Case& c : cases) {
    WhenModal<QMessageBox>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    // Here ShowMsgBox is called directly on the test thread, without RunWithWaiting.
    EXPECT_EQ(ui.ShowMsgBox("?", "?", {MsgIcon::Question, c.buttons, false, MsgResult::Yes}), c.expected);
  }
}

}  // namespace
}  // namespace tbm
