// Sealing by mouse: which controls each mode offers, the preview, the request a click gives
// (checked against pages of known size and against where the sealing engine really puts the
// seal), and giving up.
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

#include "certificates/SealPicture.h"
#include "gui_pdf/PdfViewParts.h"
#include "viewers/PdfTestSupport.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

constexpr double kMmPerPoint = 25.4 / 72.0;

// The seal's red, also as the translucent preview shows it over paper.
bool Red(QColor c) { return c.red() > 170 && c.red() - c.green() > 80 && c.red() - c.blue() > 80; }

class PdfSealingTest : public PdfViewTest {
 protected:
  void SetUp() override {
    PdfViewTest::SetUp();
    connect =
        QObject::connect(view.get(), &PdfView::sealRequested, [this](const SealRequest& r) { requests.push_back(r); });
    seal = DrawSealPicture("测试建设工程有限公司", "电子签章", 300);
  }
  QPushButton* SealButton() { return Child<QPushButton>(*view, "btnSeal"); }
  QPushButton* AcrossButton() { return Child<QPushButton>(*view, "btnSealAcross"); }

  QMetaObject::Connection connect;
  std::vector<SealRequest> requests;
  std::string seal;
};

// Read-only offers nothing; sealing offers both buttons; where sealing is not possible the
// buttons are there but disabled, and their tooltip and a click say why.
TEST_F(PdfSealingTest, ModesOfferTheirControls) {
  ASSERT_TRUE(Show(WritePdf("one.pdf", ChapterPdf(1))));
  EXPECT_EQ(view->SealMode(), PdfSealMode::ReadOnly);
  EXPECT_FALSE(SealButton()->isVisible());
  EXPECT_FALSE(AcrossButton()->isVisible());
  view->StartSealing(false);
  EXPECT_FALSE(view->IsPlacingSeal());

  view->SetSealMode(PdfSealMode::Sealing);
  EXPECT_TRUE(SealButton()->isVisible() && SealButton()->isEnabled());
  EXPECT_TRUE(AcrossButton()->isVisible() && AcrossButton()->isEnabled());
  EXPECT_EQ(SealButton()->text(), QStringLiteral("盖章"));
  EXPECT_EQ(AcrossButton()->text(), QStringLiteral("骑缝章"));

  const QString reason = QStringLiteral("投标文件须先转换为签章文件，才能盖章。");
  view->SetSealMode(PdfSealMode::Unavailable, reason);
  for (QPushButton* button : {SealButton(), AcrossButton()}) {
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), reason);
    ui.messages.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(QStr(ui.messages[0].text), reason);
    EXPECT_EQ(ui.messages[0].caption, "禁止盖章");
    EXPECT_FALSE(view->IsPlacingSeal());
  }

  // A file that cannot be shown cannot be sealed.
  view->SetSealMode(PdfSealMode::Sealing);
  ASSERT_TRUE(Show(WritePdf("bad.pdf", "no PDF")));
  EXPECT_TRUE(SealButton()->isVisible());
  EXPECT_FALSE(SealButton()->isEnabled());
}

// At 100 % a point is logicalDpi/72 pixels: a click 150 and 300 pixels into an A4 page puts
// the seal's centre that many points, in millimetres, from the page's top-left corner. The
// preview follows the mouse; the picture given as placing starts goes into the request.
TEST_F(PdfSealingTest, ClickGivesThePlaceInMillimetres) {
  ASSERT_TRUE(Show(WritePdf("three.pdf", ChapterPdf(3))));
  view->SetZoom(PdfZoomMode::Percent, 100);
  view->SetSealMode(PdfSealMode::Sealing);
  view->ShowPage(2);
  ASSERT_TRUE(Rendered());
  QObject::connect(view.get(), &PdfView::sealPlacementStarting, [this](bool) { view->SetSealPicture(seal, 40); });
  SealButton()->click();
  ASSERT_TRUE(view->IsPlacingSeal());
  EXPECT_TRUE(SealButton()->isChecked());
  EXPECT_FALSE(Child<QLabel>(*view, "lblPdfHint")->text().isEmpty());

  const QPointF at = QPointF(Pages().PageRectInViewport(1).topLeft()) + QPointF(150, 300);
  Hover(at);
  const double pixelsPerMm = Pages().logicalDpiX() / 25.4;
  const int half = static_cast<int>(20 * pixelsPerMm);
  const QRect around(at.toPoint() - QPoint(half, half), QSize(2 * half, 2 * half));
  const int previewRed = CountPixels(Viewport()->grab().toImage(), around, Red);
  EXPECT_GT(previewRed, 200);
  Hover(at + QPointF(0, 200));
  EXPECT_LT(CountPixels(Viewport()->grab().toImage(), around, Red), previewRed / 4);  // it moved along

  Click(at);
  ASSERT_EQ(requests.size(), 1u);
  const SealRequest& request = requests[0];
  EXPECT_EQ(request.page, 2);
  EXPECT_FALSE(request.across);
  EXPECT_NEAR(request.xMm, 150 / pixelsPerMm, 0.3);
  EXPECT_NEAR(request.yMm, 300 / pixelsPerMm, 0.3);
  EXPECT_EQ(request.sealPng, seal);
  EXPECT_EQ(request.sealWidthMm, 40);
  EXPECT_FALSE(view->IsPlacingSeal());
  EXPECT_FALSE(SealButton()->isChecked());
  EXPECT_LT(CountPixels(Viewport()->grab().toImage(), around, Red), previewRed / 4);
}

// Esc, a right click and a second click on the pressed button give up without a request;
// clicking beside the pages places nothing.
TEST_F(PdfSealingTest, PlacingCanBeGivenUp) {
  ASSERT_TRUE(Show(WritePdf("one.pdf", ChapterPdf(1))));
  view->SetZoom(PdfZoomMode::Percent, 50);
  view->SetSealMode(PdfSealMode::Sealing);
  view->SetSealPicture(seal);
  const std::function<void()> giveUps[] = {
      [&] { QTest::keyClick(&Pages(), Qt::Key_Escape); },
      [&] {
        SendMouse(Viewport(), QEvent::MouseButtonPress, At(0, QPointF(200, 200)), Qt::RightButton, Qt::RightButton);
      },
      [&] { SealButton()->click(); },
  };
  for (const auto& giveUp : giveUps) {
    SealButton()->click();
    ASSERT_TRUE(view->IsPlacingSeal());
    Click(QPointF(Pages().PageRectInViewport(0).left() - 5, 100));  // beside the page
    EXPECT_TRUE(view->IsPlacingSeal());
    giveUp();
    EXPECT_FALSE(view->IsPlacingSeal());
    EXPECT_FALSE(SealButton()->isChecked());
  }
  EXPECT_TRUE(requests.empty());
}

// "骑缝章" asks first; its preview puts a slice at the right edge of every page in sight, at
// the mouse's height; the click gives that height.
TEST_F(PdfSealingTest, AcrossAsksAndPreviewsSlices) {
  ASSERT_TRUE(Show(WritePdf("four.pdf", ChapterPdf(4))));
  view->SetZoom(PdfZoomMode::Percent, 50);
  view->SetSealMode(PdfSealMode::Sealing);
  view->SetSealPicture(seal);
  ui.answers = {MsgResult::No};
  AcrossButton()->click();
  EXPECT_FALSE(view->IsPlacingSeal());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "骑缝章");
  EXPECT_EQ(ui.messages[0].flags.buttons, MsgButtons::YesNo);

  ui.answers = {MsgResult::Yes};
  AcrossButton()->click();
  ASSERT_TRUE(view->IsPlacingSeal());
  EXPECT_TRUE(AcrossButton()->isChecked());
  const double y = 100;  // points: the slices of the first two pages are both in sight
  Hover(At(1, QPointF(300, y)));
  const QImage shot = Viewport()->grab().toImage();
  const double scale = Pages().PixelsPerPoint();
  const double sliceWidth = 42 / kMmPerPoint / 4 * scale;
  for (int page : {0, 1}) {
    SCOPED_TRACE(page);
    const QRect edge = Pages().PageRectInViewport(page);
    const QRect slice(
        QPoint(edge.right() - static_cast<int>(sliceWidth) + 1, static_cast<int>(At(page, QPointF(0, y - 60)).y())),
        QSize(static_cast<int>(sliceWidth), static_cast<int>(120 * scale)));
    EXPECT_GT(CountPixels(shot, slice, Red), 30);
    EXPECT_EQ(CountPixels(shot, slice.translated(-static_cast<int>(sliceWidth) - 4, 0), Red),
              0);  // nothing inside the page
  }
  Click(At(1, QPointF(300, y)));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].across);
  EXPECT_NEAR(requests[0].yMm, y * kMmPerPoint, 0.5);
  EXPECT_FALSE(view->IsPlacingSeal());
}

// The whole road on an upright page and on a page shown turned by /Rotate 90: the request a
// click gives, sealed by the engine and shown again, puts the seal's ring centred where the
// request says, in the view's own picture of the page. The panel then lists both seals.
TEST_F(PdfSealingTest, SealLandsWhereThePersonClicked) {
  const fs::path upright = WritePdf("upright.pdf", ChapterPdf(3));
  const fs::path file = scratch / "turned.pdf";
  RunOrFail("qpdf " + Quote(upright) + " --rotate=+90:2 " + Quote(file));
  SoftwareKey key("91330000MA2TEST01X", "测试建设工程有限公司");
  PadesPdfSigner signer(key.PrivateKey(), key.Certificate(), {key.CaCertificate()});
  ASSERT_TRUE(Show(file));
  ASSERT_EQ(Pages().PagePoints(1), QSizeF(842, 595));  // shown turned
  view->SetZoom(PdfZoomMode::Percent, 75);
  view->SetSealMode(PdfSealMode::Sealing);
  view->SetSealPicture(seal);

  struct Case {
    int page;       // from 0
    QPointF share;  // where on the shown page, as shares of its width and height
  };
  for (const Case c : {Case{1, {0.4, 0.35}}, Case{0, {0.3, 0.25}}}) {
    SCOPED_TRACE(c.page);
    view->ShowPage(c.page + 1);
    const QSizeF size = Pages().PagePoints(c.page);
    const QPointF points(size.width() * c.share.x(), size.height() * c.share.y());
    SealButton()->click();
    Click(At(c.page, points));
    ASSERT_FALSE(requests.empty());
    const SealRequest request = requests.back();
    EXPECT_EQ(request.page, c.page + 1);
    EXPECT_NEAR(request.xMm, points.x() * kMmPerPoint, 0.5);
    EXPECT_NEAR(request.yMm, points.y() * kMmPerPoint, 0.5);

    SealPdf(file, file, request, signer);
    view->Reload(true);
    // The panel comes up beside the pages once the signatures are read, which moves them.
    ASSERT_TRUE(WaitUntil([&] { return view->IsShown() && !view->Signatures()->IsReading(); }));
    view->ShowPage(c.page + 1);
    ASSERT_TRUE(Rendered());
    const QImage shot = Viewport()->grab().toImage();
    const QRect page = Pages().PageRectInViewport(c.page).intersected(Viewport()->rect());
    QRect ring;
    for (int y = page.top(); y <= page.bottom(); ++y)
      for (int x = page.left(); x <= page.right(); ++x)
        if (Red(shot.pixelColor(x, y))) ring |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ring.isEmpty());
    const QPointF expected = At(c.page, QPointF(request.xMm, request.yMm) / kMmPerPoint);
    EXPECT_NEAR(QRectF(ring).center().x(), expected.x(), 3);
    EXPECT_NEAR(QRectF(ring).center().y(), expected.y(), 3);
    // The ring runs just inside the picture's edge.
    const double sealWidth = 42 / kMmPerPoint * Pages().PixelsPerPoint();
    EXPECT_GT(ring.width(), 0.85 * sealWidth);
    EXPECT_LE(ring.width(), sealWidth + 1);
  }
  ASSERT_TRUE(
      WaitUntil([&] { return !view->Signatures()->IsReading() && view->Signatures()->Signatures().size() == 2; }));
  const QTreeWidgetItem* second = Child<QTreeWidget>(*view, "tvPdfSignatures")->topLevelItem(1);
  EXPECT_EQ(second->child(PdfSignaturesPanel::DetailPage)->text(0), QStringLiteral("页码：第 1 页"));
}

}  // namespace
}  // namespace tbm
