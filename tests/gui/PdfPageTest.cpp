// The main window's PDF page: the selected PDF shown with its signatures, what each kind of
// bid offers for sealing, sealing by mouse with the key, and the file kept as it was when
// sealing does not happen.
#include <QPushButton>
#include <QtTest/QTest>

#include "GuiTestSupport.h"
#include "certificates/SealPicture.h"
#include "gui/pdf/PdfPagesArea.h"
#include "gui/pdf/PdfSignaturesPanel.h"
#include "gui/pdf/PdfView.h"
#include "support/SampleBids.h"
#include "support/SoftwareKey.h"
#include "viewers/BidSealing.h"
#include "viewers/PdfSignatures.h"

namespace tbm::test {

namespace fs = std::filesystem;
namespace {

constexpr const char* kBidPdfNode = "技术标文件文件";  // the file MakeBidWithFile adds
constexpr const char* kTenderPdfNode = "建施-01 建筑设计总说明";

void SendMouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

class PdfPageTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The window signs with this test's software key instead of the fixture's token.
    window = std::make_unique<TfrmTBMain>(MainWindowContext{Workspace(), app.SkinName, {}, key, quantityChecks}, &ui);
    window->resize(1200, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override { window.reset(); }

  PdfView* View() { return Child<QWidget>(*window, "tsPDF")->findChild<PdfView*>(); }
  QPushButton* SealButton() { return Child<QPushButton>(*Child<QWidget>(*window, "tsPDF"), "btnSeal"); }
  PdfPagesArea& Pages() { return *View()->Pages(); }

  // Selects a PDF node and waits until the page shows it (or its notice) and its signatures.
  void ShowNode(const std::string& caption) {
    Select(*window, caption);
    ASSERT_EQ(CurrentPage(*window), "tsPDF");
    ASSERT_NE(View(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return !View()->IsOpening() && !View()->Signatures()->IsReading(); }, 10000));
  }

  fs::path ShownFile() { return View()->FilePath(); }

  // "盖章", then a click on the first page of the view.
  void SealByMouse() {
    SealButton()->click();
    ASSERT_TRUE(View()->IsPlacingSeal());
    ASSERT_TRUE(WaitFor([&] { return Pages().SightRendered(); }, 10000));
    QWidget* viewport = Pages().viewport();
    const QPointF at = QPointF(Pages().PageRectInViewport(0).center());
    SendMouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    SendMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }

  ScriptedUserInterface ui;
  SoftwareKey key{"91330000MA2PAGE01X", "页面测试建设有限公司"};
  std::unique_ptr<TfrmTBMain> window;
};

// An editable bid's own PDF says it must be converted first; the tender's PDFs and formal
// bids are shown and verified only.
TEST_F(PdfPageTest, WhatEachKindOfBidOffers) {
  const fs::path bid = MakeBidWithFile();
  ASSERT_TRUE(window->LoadTBS(bid));
  ShowNode(kBidPdfNode);
  EXPECT_TRUE(View()->IsShown()) << View()->Notice().toStdString();
  EXPECT_EQ(View()->SealMode(), PdfSealMode::Unavailable);
  EXPECT_TRUE(SealButton()->isVisible());
  EXPECT_FALSE(SealButton()->isEnabled());
  EXPECT_EQ(SealButton()->toolTip(), QString::fromUtf8(kMsgConvertBeforeSealing));
  ui.messages.clear();
  QTest::mouseClick(SealButton(), Qt::LeftButton);
  EXPECT_EQ(LastText(ui), kMsgConvertBeforeSealing);

  ShowNode(kTenderPdfNode);
  EXPECT_EQ(View()->SealMode(), PdfSealMode::ReadOnly);
  EXPECT_FALSE(SealButton()->isVisible());

  ASSERT_TRUE(window->LoadTBS(RepackBid(Workspace(), bid, app.UserDataDir / "示例工程.tbswjm")));
  ShowNode(kBidPdfNode);
  EXPECT_TRUE(View()->IsShown());
  EXPECT_EQ(View()->SealMode(), PdfSealMode::ReadOnly);
}

// Sealing by mouse on a .tbz: the seal is put where clicked, the panel lists it, the bid is
// modified, and saving packs the sealed file.
TEST_F(PdfPageTest, SealingByMouseMarksTheBidAndSaveKeepsIt) {
  key.sealPng = DrawSealPicture("钥匙上的印章", "", 300);
  const fs::path tbz = RepackBid(Workspace(), MakeBidWithFile(), app.UserDataDir / "示例工程(投标签章).tbz");
  ASSERT_TRUE(window->LoadTBS(tbz));
  ShowNode(kBidPdfNode);
  ASSERT_EQ(View()->SealMode(), PdfSealMode::Sealing);
  ASSERT_TRUE(SealButton()->isEnabled());
  EXPECT_FALSE(window->Session().IsModified());

  SealByMouse();
  ASSERT_TRUE(WaitFor([&] { return ui.Last() && ui.Last()->text == "盖章成功！"; }, 20000)) << LastText(ui);
  EXPECT_TRUE(window->Session().IsModified());
  const auto signatures = ReadPdfSignatures(ShownFile());
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].State(), PdfSignatureState::ValidNotChecked);
  EXPECT_EQ(signatures[0].page, 1);
  EXPECT_EQ(signatures[0].signerName, "页面测试建设有限公司");
  ASSERT_TRUE(WaitFor([&] { return View()->IsShown() && !View()->Signatures()->IsReading(); }, 10000));
  EXPECT_EQ(View()->Signatures()->Signatures().size(), 1u);

  const std::string sealed = ReadFile(ShownFile());
  Action(*window, "actSave")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !window->Session().IsModified(); }, 20000));
  BidSession reopened(Workspace());
  ScriptedUserInterface quiet;
  ASSERT_TRUE(reopened.LoadTBS(tbz, quiet));
  ContentNode* category = FindNodeByPath(*reopened.Tree(), "TBS/JSBBF/JSBWJ");
  ASSERT_TRUE(category && !category->children.empty());
  EXPECT_TRUE(ReadFile(*reopened.LinkedFile(category->children[0]->element)) == sealed);
}

// No key, a cancelled PIN question, and a file that turned unreadable: no placing or no
// seal, the file as it was, the bid not modified; an unreadable file shows a notice.
TEST_F(PdfPageTest, NoSealLeavesTheFileAsItWas) {
  const fs::path tbz = RepackBid(Workspace(), MakeBidWithFile(), app.UserDataDir / "示例工程(投标签章).tbz");
  ASSERT_TRUE(window->LoadTBS(tbz));
  ShowNode(kBidPdfNode);
  const fs::path file = ShownFile();
  const std::string before = ReadFile(file);

  key.present = false;
  ui.messages.clear();
  SealButton()->click();
  EXPECT_FALSE(View()->IsPlacingSeal());
  EXPECT_EQ(LastText(ui), kMsgSignCertFailed);

  key.present = true;
  key.cancelsPin = true;
  ui.messages.clear();
  SealButton()->click();
  EXPECT_FALSE(View()->IsPlacingSeal());
  EXPECT_TRUE(ui.messages.empty()) << LastText(ui);
  EXPECT_TRUE(ReadFile(file) == before);
  EXPECT_FALSE(window->Session().IsModified());

  // The file turns damaged while shown: sealing it fails with a message, and nothing changes.
  key.cancelsPin = false;
  SealButton()->click();
  ASSERT_TRUE(View()->IsPlacingSeal());
  WriteFile(file, "%PDF-1.4 damaged");
  ASSERT_TRUE(WaitFor([&] { return Pages().SightRendered(); }, 10000));
  const QPointF at = QPointF(Pages().PageRectInViewport(0).center());
  SendMouse(Pages().viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  SendMouse(Pages().viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(WaitFor([&] { return ui.Last() != nullptr; }, 20000));
  EXPECT_EQ(LastCaption(ui), kCaptionSealFailed);
  EXPECT_EQ(ReadFile(file), "%PDF-1.4 damaged");
  EXPECT_FALSE(window->Session().IsModified());

  Select(*window, "技术标文件");
  ShowNode(kBidPdfNode);
  EXPECT_FALSE(View()->IsShown());
  EXPECT_FALSE(View()->Notice().isEmpty());
}

}  // namespace
}  // namespace tbm::test
