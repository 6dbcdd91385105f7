// The window's steps of a bid's life after creation: the evaluation method page, the bid
// information, the conversion for sealing, the formal bid's generation and the certificate
// records.
#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "GuiTestSupport.h"
#include "certificates/DemoToken.h"
#include "certificates/Pkcs11CertDevice.h"
#include "editors/BidInformation.h"
#include "gui/TfrmGenerateTBS.h"
#include "gui/TfrmShowCAInfo.h"
#include "gui/editors/TfrmPBSZ.h"
#include "lifecycle/Conversion.h"
#include "support/SoftwareKey.h"
#include "workspace/DocumentTypes.h"

namespace tbm::test {

namespace fs = std::filesystem;
namespace {

// A scripted bid information dialog: fills every empty row and saves, or declines.
std::function<bool(const fs::path&, const fs::path&, bool)> InformationDialog(bool confirm, ScriptedUserInterface& ui) {
  // When declining, the lambda returns false without building or writing anything; the read-only
  // flag is ignored in both cases.
  return [confirm, &ui](const fs::path& pbbf, const fs::path& record, bool) {
    if (!confirm) return false;
    BidInformation info;
    info.Build(pbbf, ui);
    // Only rows that are still unfilled are set, text rows to "甲" and every other kind to "1", so
    // rows the record already fills keep their values.
    for (auto& row : info.Rows())
      if (!row.IsFilled()) row.SetFromText(row.kind == BidInfoRow::Kind::Text ? "甲" : "1");
    // The dialog's answer is the result of the save, so a save that fails counts the same as a
    // declined dialog.
    return info.Save(pbbf, record, ui);
  };
}

// No shared window: each test builds its own TfrmTBMain with a local ScriptedUserInterface.
class LifecycleWindowTest : public GuiTest {};

TEST_F(LifecycleWindowTest, EvaluationMethodPageBelongsToTheOpenDocument) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  // The first selection of this node shows page tsPbcs and puts a TfrmPBSZ viewer under the
  // window.
  Select(window, "评标办法");
  EXPECT_EQ(CurrentPage(window), "tsPbcs");
  auto* viewer = window.findChild<TfrmPBSZ*>();
  ASSERT_NE(viewer, nullptr);
  // The QPointer tracks the viewer so the test can later see whether it was replaced or destroyed.
  QPointer<TfrmPBSZ> first(viewer);
  Select(window, "投标文件");
  Select(window, "评标办法");
  // Leaving the node and coming back must find the same object that the QPointer still holds.
  EXPECT_EQ(window.findChild<TfrmPBSZ*>(), first.data()) << "shown again, not built again";

  ASSERT_TRUE(window.LoadTBS(MakeBid("另一个(投标).tbt")));
  // Posted deferred deletions run here, so a viewer released with deleteLater is gone before the
  // QPointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "the next document gets a viewer of its own";
}

TEST_F(LifecycleWindowTest, ConfirmingTheBidInformationKeepsItsNodeSelected) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  int shown = 0;
  const auto confirm = InformationDialog(true, ui);
  // The wrapper counts the calls, so the test can tell whether selecting the node ran the dialog
  // more than once.
  window.SetBidInfoDialog([&](const fs::path& pbbf, const fs::path& record, bool readOnly) {
    ++shown;
    return confirm(pbbf, record, readOnly);
  });
  Select(window, "投标信息");
  // The node turns into the record's file node once the selection change is over.
  ASSERT_TRUE(WaitFor([&] { return !Attr(window.Session().SGTBS(), "WJM").empty(); }));
  // Two more event-loop turns let any queued reselection finish before the selected caption is
  // read.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(SelectedCaption(window), "投标信息");
  EXPECT_EQ(shown, 1) << "the dialog is not shown again";
  // Export becomes enabled here, which the test takes as the sign that the selected node is the
  // record's file.
  EXPECT_TRUE(Action(window, "actExportFile")->isEnabled()) << "the selected node is the record's file now";
}

TEST_F(LifecycleWindowTest, ConversionRunsFromTheWindowAndOpensTheResult) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  const fs::path bid = MakeBidWithFile();
  ASSERT_TRUE(window.LoadTBS(bid));

  // Declined: the open bid stays as it is.
  window.SetBidInfoDialog(InformationDialog(false, ui));
  // With the declining dialog, conversion stops at the "must confirm" message and the session
  // keeps the original bid file.
  Action(window, "actConvert")->trigger();
  EXPECT_EQ(LastText(ui), "必须确认 施工投标书！");
  EXPECT_EQ(window.Session().FTBSFile(), bid);

  window.SetBidInfoDialog(InformationDialog(true, ui));
  // Once confirmed, the result is written as a .tbz in UserData and opened in place of the bid.
  Action(window, "actConvert")->trigger();
  const fs::path tbz = app.UserDataDir / PathFromUtf8("示例工程(投标签章).tbz");
  EXPECT_NE(std::find(ui.Texts().begin(), ui.Texts().end(), "标书转换成功！"), ui.Texts().end());
  EXPECT_EQ(window.Session().FTBSFile(), tbz);
  EXPECT_EQ(window.Session().FBSType(), kTypeTbz);
  // The converted document has no tender node but has the bid letter; Generate becomes available
  // and Convert does not.
  EXPECT_EQ(Node(window, "招标文件"), nullptr);
  EXPECT_NE(Node(window, "投标函"), nullptr);
  EXPECT_TRUE(Action(window, "actGenerateTBS")->isEnabled());
  EXPECT_FALSE(Action(window, "actConvert")->isEnabled());
}

TEST_F(LifecycleWindowTest, GenerationDialogWritesAndChecksTheFormalBid) {
  ScriptedUserInterface ui;
  BidSession session{Workspace()};
  ASSERT_TRUE(session.LoadTBS(MakeBidWithFile(), ui));
  // Conversion runs on a session without a window, so the generation dialog can be driven
  // directly.
  ASSERT_FALSE(ConvertAndOpen(session, InformationDialog(true, ui), ui).empty());
  SoftwareKey key{"91330110MA2DEMO01X", "杭州示范建设工程有限公司"};
  const fs::path proposed = app.UserDataDir / PathFromUtf8("示例工程(正式投标书).tbs");

  {
    TfrmGenerateTBS dialog(session, key, proposed, ui);
    EXPECT_EQ(Child<QCheckBox>(dialog, "chkGenTbs2NoEnc")->isChecked(), false);
    // Answering No to the confirmation makes the click reject the dialog with no output and no
    // file at the proposed path.
    ui.answers.push_back(MsgResult::No);  // not ready after all
    Child<QPushButton>(dialog, "btnGenTBS")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.Output());
    EXPECT_FALSE(fs::exists(proposed));
  }

  TfrmGenerateTBS dialog(session, key, proposed, ui);
  // The second run ticks the no-encryption box and answers Yes, so the dialog accepts and reports
  // its target and plain copy.
  Child<QCheckBox>(dialog, "chkGenTbs2NoEnc")->setChecked(true);
  ui.answers.push_back(MsgResult::Yes);
  Child<QPushButton>(dialog, "btnGenTBS")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_TRUE(dialog.Output());
  EXPECT_EQ(dialog.Output()->target, proposed);
  EXPECT_TRUE(fs::exists(dialog.Output()->plainCopy));
  ASSERT_FALSE(dialog.Output()->checks.empty());
  // A check that was not run does not count as a failure.
  for (const auto& check : dialog.Output()->checks)
    EXPECT_TRUE(check.passed || !check.checked) << check.what << ": " << check.detail;
}

// Generation from the window without a key inserted: the person hears it once, and no formal
// bid is written.
TEST_F(LifecycleWindowTest, GenerationWithoutAKeySaysSoOnce) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBidWithFile()));
  window.SetBidInfoDialog(InformationDialog(true, ui));
  Action(window, "actConvert")->trigger();
  ASSERT_EQ(window.Session().FBSType(), kTypeTbz);

  // The program's own kind of device, on a SoftHSM without any token.
  WriteSoftHsmConfig(scratch / "no-tokens");
  // The window's key is reconfigured after the window was built: a SoftHSM setup without any
  // token, so no signing certificate can be found.
  CertDeviceSettings settings;
  settings.module = DefaultPkcs11Module();
  settings.softhsmConfig = scratch / "no-tokens" / "softhsm2.conf";
  key.Configure(settings);  // the window's key

  ui.messages.clear();
  ui.answers.push_back(MsgResult::Yes);  // ready to generate
  // The action runs the dialog with exec(); WhenModal clicks Generate once the dialog is the
  // active modal widget, and the queued Yes answers its confirmation.
  WhenModal<TfrmGenerateTBS>([](TfrmGenerateTBS& dialog) { Child<QPushButton>(dialog, "btnGenTBS")->click(); });
  Action(window, "actGenerateTBS")->trigger();

  // Exactly two messages: the confirmation, then one warning that the certificate could not be
  // obtained.
  ASSERT_EQ(ui.messages.size(), 2u) << LastText(ui);
  EXPECT_EQ(ui.messages[0].caption, "确认");
  EXPECT_EQ(ui.messages[1].text, "获取签名证书失败！");
  EXPECT_EQ(ui.messages[1].caption, "获取证书");
  EXPECT_EQ(ui.messages[1].flags.icon, MsgIcon::Warning);
  EXPECT_FALSE(fs::exists(app.UserDataDir / PathFromUtf8("示例工程(正式投标书).tbs")));
  // The document stays a .tbz and Generate stays enabled, so generation can be tried again.
  EXPECT_EQ(window.Session().FBSType(), kTypeTbz);
  EXPECT_TRUE(Action(window, "actGenerateTBS")->isEnabled());
}

TEST_F(LifecycleWindowTest, CertificateDialogShowsOneTabPerRecord) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  TfrmShowCAInfo dialog(window.Session().FCAInfoFile(), ui);
  auto* pages = Child<QTabWidget>(dialog, "pgcCAInfo");
  // The sample bid's certificate record file holds three records, each shown on its own tab with a
  // read-only memo.
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->tabText(0), "证书1 - 招标人");
  EXPECT_EQ(pages->currentIndex(), 0);
  auto* memo = Child<QPlainTextEdit>(dialog, "mmo0");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_TRUE(memo->toPlainText().startsWith("证书身份类型：招标人 \n证书类型：签名证书 \n"));
  dialog.show();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&dialog, &escape);
  // Escape closes this dialog as accepted, not rejected.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // Without a bid the action says so.
  window.CloseDocument();
  // The action is enabled by hand so that the trigger reaches its handler while no document is
  // open.
  Action(window, "actCertInfo")->setEnabled(true);
  Action(window, "actCertInfo")->trigger();
  EXPECT_EQ(LastText(ui), "请先打开电子标书");
}

}  // namespace
}  // namespace tbm::test
