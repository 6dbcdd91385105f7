// The new-bid wizard on its own: choosing the tender, the target it derives, OK and Cancel.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "GuiTestSupport.h"
#include "core/CommUtil.h"
#include "gui/TfrmNewTBS.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

// Fixture for the new-bid wizard tests. It adds only the expected default target on top of
// GuiTest.
class WizardTest : public GuiTest {
 protected:
  // This is the target for a tender whose bid name is still free: kBidName, read as UTF-8, inside
  // the user data folder. Once that file exists, a second wizard for the same tender proposes a
  // different name.
  fs::path DefaultTarget() const { return app.UserDataDir / PathFromUtf8(kBidName); }
};

TEST_F(WizardTest, ChoosingATenderShowsItAndTheBidItWillBecome) {
  const fs::path tender = Tender();
  ScriptedUserInterface ui;
  TfrmNewTBS wizard(Workspace(), ui);
  wizard.show();
  EXPECT_EQ(wizard.windowTitle(), QStringLiteral("新建投标书向导"));
  EXPECT_EQ(Child<QLabel>(wizard, "lblZBWJ")->text(), QStringLiteral("选择招标文件："));
  EXPECT_EQ(Child<QLabel>(wizard, "lblTBWJ")->text(), QStringLiteral("投标书目标文件："));
  EXPECT_EQ(Child<QPushButton>(wizard, "btnOK")->text(), QStringLiteral("确定"));
  EXPECT_EQ(Child<QPushButton>(wizard, "btnCancel")->text(), QStringLiteral("取消"));
  auto* edtZBWJ = Child<QLineEdit>(wizard, "edtZBWJ");
  auto* edtTBWJ = Child<QLineEdit>(wizard, "edtTBWJ");
  EXPECT_TRUE(edtTBWJ->isReadOnly());
  // The read-only target box is painted with the tooltip base colour instead of the normal base
  // colour.
  EXPECT_EQ(edtTBWJ->palette().color(QPalette::Base), edtTBWJ->palette().color(QPalette::ToolTipBase));

  // The button and a double-click both open the chooser; a cancelled chooser changes nothing.
  ui.openFiles = {tender, std::nullopt};
  // The scripted UI answers chooser calls in order. The button gets the tender. The double-click
  // then gets nullopt, which stands for a cancelled chooser, so the tender text must stay as it
  // was.
  Action(wizard, "btnZBWJ")->trigger();
  EXPECT_EQ(edtZBWJ->text(), QPath(tender));
  // Choosing through the chooser derives the target at once. Typing a path does not; see the
  // typed-path test.
  EXPECT_EQ(edtTBWJ->text(), QPath(DefaultTarget()));
  QTest::mouseDClick(edtZBWJ, Qt::LeftButton);
  EXPECT_EQ(edtZBWJ->text(), QPath(tender));

  // Every chooser opening is recorded. Two entries prove that both the action and the double-click
  // reached the chooser, with the same title and filters.
  ASSERT_EQ(ui.dialogs.size(), 2u);
  for (const FileDialog& dialog : ui.dialogs) {
    EXPECT_EQ(dialog.title, "选择已发布的招标文件");
    ASSERT_EQ(dialog.filters.size(), 2u);
    EXPECT_EQ(dialog.filters[0].description, "招标文件/资格预审文件");
    EXPECT_EQ(dialog.filters[0].patterns, (std::vector<std::string>{"*.zbs", "*.zgy"}));
    EXPECT_EQ(dialog.filters[1].description, "所有文件");
    EXPECT_EQ(dialog.filters[1].patterns, std::vector<std::string>{"*.*"});
    EXPECT_TRUE(dialog.proposedName.empty());
  }
}

TEST_F(WizardTest, OkWithoutAnExistingTenderFileWarnsAndStays) {
  const char* const kNoTender = "请选择已发布的有效招标文件！";
  // There are three invalid inputs: empty text, a .zbs path that does not exist, and an existing
  // folder instead of a file. Each must warn once and leave the data folder empty.
  const QString cases[] = {QString(), QPath(scratch / "nowhere.zbs"), QPath(scratch)};
  for (const QString& typed : cases) {
    SCOPED_TRACE(typed.toStdString());
    ScriptedUserInterface ui;
    TfrmNewTBS wizard(Workspace(), ui);
    wizard.show();
    Child<QLineEdit>(wizard, "edtZBWJ")->setText(typed);
    Child<QPushButton>(wizard, "btnOK")->click();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, kNoTender);
    EXPECT_EQ(ui.messages[0].caption, "提示");
    EXPECT_EQ(ui.messages[0].flags.icon, MsgIcon::Information);
    EXPECT_TRUE(ui.messages[0].flags.topmost);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_NE(wizard.result(), QDialog::Accepted);
    EXPECT_TRUE(fs::is_empty(app.UserDataDir));
  }
}

TEST_F(WizardTest, TypedTenderPathGetsItsTargetOnOkAndTheBidIsCreated) {
  const fs::path tender = Tender();
  ScriptedUserInterface ui;
  TfrmNewTBS wizard(Workspace(), ui);
  wizard.show();
  // insert() stands for typing. Unlike the chooser, typing leaves the target box empty until OK
  // derives it.
  Child<QLineEdit>(wizard, "edtZBWJ")->insert(QPath(tender));  // as typed
  EXPECT_TRUE(Child<QLineEdit>(wizard, "edtTBWJ")->text().isEmpty());
  Child<QPushButton>(wizard, "btnOK")->click();
  // The streamed message texts explain an unexpected refusal in the failure output.
  EXPECT_EQ(wizard.result(), QDialog::Accepted) << testing::PrintToString(ui.Texts());
  EXPECT_EQ(wizard.CreatedFile(), DefaultTarget());
  EXPECT_EQ(Child<QLineEdit>(wizard, "edtTBWJ")->text(), QPath(DefaultTarget()));
  EXPECT_TRUE(fs::is_regular_file(DefaultTarget()));

  // The same tender again: the name is taken now, so the next bid gets another.
  ScriptedUserInterface again;
  // Only one chooser answer is scripted. The second wizard is never shown, yet triggering its
  // action still runs the chooser.
  again.openFiles.push_back(tender);
  TfrmNewTBS second(Workspace(), again);
  Action(second, "btnZBWJ")->trigger();
  // The derived name is read back from the box. It must sit in the same folder and must not exist
  // yet, since only OK creates the file.
  const fs::path next = FsPath(Child<QLineEdit>(second, "edtTBWJ")->text());
  EXPECT_NE(next, DefaultTarget());
  EXPECT_EQ(next.parent_path(), app.UserDataDir);
  EXPECT_FALSE(fs::exists(next));
}

TEST_F(WizardTest, DamagedTenderIsReportedAndTheWizardStays) {
  // The file has the right extension but no archive contents. It passes the existence check, then
  // fails on OK with an error-icon message.
  const fs::path damaged = scratch / "损坏(招标).zbs";
  WriteFile(damaged, "not an archive");
  ScriptedUserInterface ui;
  ui.openFiles.push_back(damaged);
  TfrmNewTBS wizard(Workspace(), ui);
  wizard.show();
  Action(wizard, "btnZBWJ")->trigger();
  Child<QPushButton>(wizard, "btnOK")->click();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "错误");
  EXPECT_EQ(ui.messages[0].flags.icon, MsgIcon::Error);
  EXPECT_TRUE(wizard.isVisible());
  EXPECT_TRUE(wizard.CreatedFile().empty());
  // Whatever target was derived is not created on disk.
  EXPECT_FALSE(fs::exists(FsPath(Child<QLineEdit>(wizard, "edtTBWJ")->text())));
}

TEST_F(WizardTest, TargetButtonShowsTheDataFolder) {
  ScriptedUserInterface ui;
  TfrmNewTBS wizard(Workspace(), ui);
  QAction* button = Action(wizard, "btnTBWJ");
  EXPECT_EQ(button->toolTip(), QStringLiteral("打开标书存放默认目录"));
  button->trigger();
  // Triggering asks the UI to show the user data folder, and exactly that one folder is recorded.
  EXPECT_EQ(ui.shownInFileManager, std::vector<fs::path>{app.UserDataDir});
}

TEST_F(WizardTest, RunNewBidWizardReturnsTheCreatedFileOnlyAfterOk) {
  const fs::path tender = Tender();
  ScriptedUserInterface ui;
  // WhenModal queues an action for when the wizard runs modally. Cancelling makes RunNewBidWizard
  // return an empty path.
  WhenModal<TfrmNewTBS>([](TfrmNewTBS& wizard) { Child<QPushButton>(wizard, "btnCancel")->click(); });
  EXPECT_TRUE(RunNewBidWizard(Workspace(), ui, nullptr).empty());

  // The same ui is reused, so its chooser queue now holds the tender for the second run.
  ui.openFiles.push_back(tender);
  WhenModal<TfrmNewTBS>([](TfrmNewTBS& wizard) {
    Action(wizard, "btnZBWJ")->trigger();
    Child<QPushButton>(wizard, "btnOK")->click();
  });
  EXPECT_EQ(RunNewBidWizard(Workspace(), ui, nullptr), DefaultTarget());
}

}  // namespace
}  // namespace tbm
