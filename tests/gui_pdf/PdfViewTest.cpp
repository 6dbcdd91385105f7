// The PDF view with real files: pages, zoom, keys, search, selection, unreadable files and the
// signatures panel.
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeWidget>

#include "gui_pdf/PdfViewParts.h"
#include "viewers/PdfTestSupport.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

class PdfViewPagesTest : public PdfViewTest {};

TEST_F(PdfViewPagesTest, ShowsEveryPageWithThePageBox) {
  ASSERT_TRUE(Show(WritePdf("five.pdf", ChapterPdf(5))));
  EXPECT_TRUE(view->IsShown());
  EXPECT_EQ(view->PageCount(), 5);
  EXPECT_EQ(view->CurrentPage(), 1);
  EXPECT_EQ(Child<QLabel>(*view, "lblPdfPageCount")->text(), QStringLiteral("/ 5"));
  EXPECT_EQ(Child<QLineEdit>(*view, "edtPdfPage")->text(), QStringLiteral("1"));
  EXPECT_TRUE(view->Notice().isEmpty());

  // The page in sight is drawn: its heading is dark ink on white paper, whether the page is
  // one tile or, zoomed in, cut into several that are drawn each on its own.
  for (const double percent : {100.0, 400.0}) {
    view->SetZoom(PdfZoomMode::Percent, percent);
    view->ShowPage(1);
    Pages().horizontalScrollBar()->setValue(0);
    ASSERT_TRUE(Rendered()) << percent;
    const QImage shot = Viewport()->grab().toImage();
    const QRect page = Pages().PageRectInViewport(0);
    const QPointF heading = At(0, QPointF(kLeft + 4, 57));
    EXPECT_EQ(shot.pixelColor(page.topLeft() + QPoint(20, 20)), QColor(Qt::white)) << percent;
    bool ink = false;
    for (int dx = 0; dx < 60 * percent / 100 && !ink; ++dx)
      ink = qGray(shot.pixel(heading.toPoint() + QPoint(dx, 0))) < 100;
    EXPECT_TRUE(ink) << percent;
  }
}

// Fit width, fit page, a percentage and its bounds, Ctrl+wheel and Ctrl+minus, and the box.
TEST_F(PdfViewPagesTest, Zooms) {
  ASSERT_TRUE(Show(WritePdf("five.pdf", ChapterPdf(5))));
  const int margins = 2 * PdfPageLayout::kMargin;
  const double atHundred = Pages().logicalDpiX() / 72.0;

  view->SetZoom(PdfZoomMode::FitWidth);
  EXPECT_NEAR(Pages().PageRectInViewport(0).width(), Viewport()->width() - margins, 1);

  view->SetZoom(PdfZoomMode::FitPage);
  const QRect fitted = Pages().PageRectInViewport(0);
  EXPECT_NEAR(fitted.height(), Viewport()->height() - margins, 1);
  EXPECT_LT(fitted.width(), Viewport()->width() - margins);

  struct Case {
    double asked, expected;
  };
  for (const Case c : {Case{200, 200}, Case{1000, 400}, Case{5, 25}}) {
    view->SetZoom(PdfZoomMode::Percent, c.asked);
    EXPECT_NEAR(Pages().PixelsPerPoint(), atHundred * c.expected / 100, 1e-9) << c.asked;
    EXPECT_NEAR(Pages().PageRectInViewport(0).width(), 595 * atHundred * c.expected / 100, 1);
  }
  auto* box = Child<QComboBox>(*view, "cmbPdfZoom");
  EXPECT_EQ(box->currentText(), QStringLiteral("25%"));

  view->SetZoom(PdfZoomMode::Percent, 100);
  QWheelEvent wheel(QPointF(200, 200), Viewport()->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(Viewport(), &wheel);
  EXPECT_NEAR(Pages().ZoomPercent(), 125, 0.01);
  QTest::keyClick(&Pages(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_NEAR(Pages().ZoomPercent(), 100, 0.01);
  QTest::keyClick(&Pages(), Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_NEAR(Pages().ZoomPercent(), 125, 0.01);

  box->setCurrentIndex(1);
  emit box->activated(1);
  EXPECT_EQ(Pages().ZoomMode(), PdfZoomMode::FitPage);
  EXPECT_TRUE(Rendered());
}

// Keys and the page box move from page to page; a page taller than the view is paged through
// before the next one.
TEST_F(PdfViewPagesTest, PagesWithKeysAndThePageBox) {
  ASSERT_TRUE(Show(WritePdf("five.pdf", ChapterPdf(5))));
  view->SetZoom(PdfZoomMode::FitPage);
  auto key = [&](Qt::Key k) {
    QTest::keyClick(&Pages(), k);
    return view->CurrentPage();
  };
  EXPECT_EQ(key(Qt::Key_PageDown), 2);
  EXPECT_EQ(Pages().PageRectInViewport(1).top(), PdfPageLayout::kGap / 2);
  EXPECT_EQ(key(Qt::Key_PageDown), 3);
  EXPECT_EQ(key(Qt::Key_End), 5);
  EXPECT_EQ(key(Qt::Key_PageDown), 5);
  EXPECT_EQ(key(Qt::Key_PageUp), 4);
  EXPECT_EQ(key(Qt::Key_Home), 1);
  EXPECT_EQ(key(Qt::Key_PageUp), 1);
  EXPECT_EQ(Pages().verticalScrollBar()->value(), 0);

  auto* box = Child<QLineEdit>(*view, "edtPdfPage");
  box->setText(QStringLiteral("4"));
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(view->CurrentPage(), 4);
  EXPECT_EQ(box->text(), QStringLiteral("4"));
  EXPECT_EQ(Pages().PageRectInViewport(3).top(), PdfPageLayout::kGap / 2);
  EXPECT_TRUE(Rendered());

  view->SetZoom(PdfZoomMode::Percent, 300);  // a page is three screens high
  view->ShowPage(2);
  const int top = Pages().verticalScrollBar()->value();
  EXPECT_EQ(key(Qt::Key_PageDown), 2);
  EXPECT_GT(Pages().verticalScrollBar()->value(), top);
  EXPECT_EQ(key(Qt::Key_PageDown), 2);
  int pressed = 0;
  while (view->CurrentPage() == 2 && ++pressed < 10) key(Qt::Key_PageDown);
  EXPECT_EQ(view->CurrentPage(), 3);
  EXPECT_GE(pressed, 2);
}

// Ctrl+F opens the find bar; Enter finds the word on the pages that have it, shows them in
// turn and comes round again; a word that is nowhere says so.
TEST_F(PdfViewPagesTest, FindsAWordAndShowsItsPage) {
  ASSERT_TRUE(Show(WritePdf("five.pdf", ChapterPdf(5, {3, 5}))));
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  Pages().setFocus();
  QTest::keyClick(&Pages(), Qt::Key_F, Qt::ControlModifier);
  auto* bar = Child<QWidget>(*view, "pnlPdfFind");
  auto* edit = Child<QLineEdit>(*view, "edtPdfFind");
  auto* status = Child<QLabel>(*view, "lblPdfFindStatus");
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(edit->hasFocus());

  QTest::keyClicks(edit, "ZEBRA");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return !Pages().FindRunning(); }));
  EXPECT_EQ(Pages().FindHitCount(), 2);
  EXPECT_EQ(view->CurrentPage(), 3);
  EXPECT_EQ(status->text(), QStringLiteral("第 1 处，共 2 处"));
  EXPECT_TRUE(Viewport()->rect().contains(At(2, QPointF(kLeft + 10, kSecondLineY)).toPoint()));

  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(view->CurrentPage(), 5);
  EXPECT_EQ(status->text(), QStringLiteral("第 2 处，共 2 处"));
  Child<QToolButton>(*view, "btnPdfFindNext")->click();
  EXPECT_EQ(view->CurrentPage(), 3);
  Child<QToolButton>(*view, "btnPdfFindPrevious")->click();
  EXPECT_EQ(view->CurrentPage(), 5);

  // The match is painted: the highlight's orange over the word.
  ASSERT_TRUE(Rendered());
  const QRect word =
      QRectF(At(4, QPointF(kLeft, kSecondLineY - 6)), At(4, QPointF(kLeft + 30, kSecondLineY + 3))).toRect();
  EXPECT_GT(CountPixels(Viewport()->grab().toImage(), word, [](QColor c) { return c.red() > 200 && c.blue() < 150; }),
            word.width() * word.height() / 3);

  edit->clear();
  QTest::keyClicks(edit, "quagga");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return !Pages().FindRunning(); }));
  EXPECT_EQ(status->text(), QStringLiteral("未找到“quagga”"));
  EXPECT_EQ(view->CurrentPage(), 5);

  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(Pages().FindHitCount(), 0);
}

// Dragging over the text selects it; Ctrl+C puts exactly that on the clipboard.
TEST_F(PdfViewPagesTest, SelectsAndCopiesText) {
  ASSERT_TRUE(Show(WritePdf("two.pdf", ChapterPdf(2))));
  view->SetZoom(PdfZoomMode::Percent, 100);
  ASSERT_TRUE(Rendered());
  struct Case {
    const char* name;
    int fromPage;
    QPointF from;
    int toPage;
    QPointF to;
    const char* text;
  };
  const Case cases[] = {
      {"one line", 0, {kLeft - 3, kFirstLineY}, 0, {400, kFirstLineY}, "Sample page 1 of the view test."},
      {"part of a line", 0, {kLeft + 1, kFirstLineY}, 0, {kLeft + 35, kFirstLineY}, "Sample"},
      {"two lines",
       0,
       {kLeft - 3, kFirstLineY},
       0,
       {400, kSecondLineY},
       "Sample page 1 of the view test.\nNothing to find here."},
      {"backwards",
       0,
       {400, kSecondLineY},
       0,
       {kLeft - 3, kFirstLineY},
       "Sample page 1 of the view test.\nNothing to find here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drag(At(c.fromPage, c.from), At(c.toPage, c.to));
    EXPECT_EQ(Pages().SelectedText(), QString::fromUtf8(c.text));
  }
  QApplication::clipboard()->clear();
  Pages().setFocus();
  QTest::keyClick(&Pages(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("Sample page 1 of the view test.\nNothing to find here."));

  // The selection is painted over the text.
  const QRect line =
      QRectF(At(0, QPointF(kLeft, kSecondLineY - 6)), At(0, QPointF(kLeft + 100, kSecondLineY + 3))).toRect();
  EXPECT_GT(CountPixels(Viewport()->grab().toImage(), line, [](QColor c) { return c.blue() > c.red() + 30; }),
            line.width() * line.height() / 3);

  // A click without a drag clears it.
  Click(At(0, QPointF(kLeft + 10, kFirstLineY)));
  EXPECT_FALSE(Pages().HasSelection());
}

// A file that cannot be shown leaves a notice on the page and asks nothing.
TEST_F(PdfViewPagesTest, UnreadableFileShowsANotice) {
  struct Case {
    const char* name;
    std::string bytes;  // no file at all when empty
    const char* notice;
  };
  std::string truncated = ChapterPdf(2);
  truncated.resize(40);
  const Case cases[] = {
      {"missing.pdf", "", "找不到文件“missing.pdf”。"},
      {"garbage.pdf", "this is not a PDF at all", "无法显示文件“garbage.pdf”：它不是 PDF 文件，或者已经损坏。"},
      {"truncated.pdf", truncated, "无法显示文件“truncated.pdf”：它不是 PDF 文件，或者已经损坏。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch / c.name;
    if (!c.bytes.empty()) WriteFile(file, c.bytes);
    ASSERT_TRUE(Show(file));
    EXPECT_FALSE(view->IsShown());
    EXPECT_EQ(view->Notice(), QString::fromUtf8(c.notice));
    EXPECT_TRUE(Child<QLabel>(*view, "lblPdfNotice")->isVisible());
    EXPECT_EQ(view->PageCount(), 0);
    EXPECT_EQ(Child<QLabel>(*view, "lblPdfPageCount")->text(), QStringLiteral("/ 0"));
  }
  EXPECT_TRUE(ui.messages.empty());

  // The next readable file takes the notice away.
  ASSERT_TRUE(Show(WritePdf("good.pdf", ChapterPdf(1))));
  EXPECT_FALSE(Child<QLabel>(*view, "lblPdfNotice")->isVisible());
  EXPECT_EQ(view->PageCount(), 1);
}

// Reloading after a change on disk keeps the page, the place on it and the zoom.
TEST_F(PdfViewPagesTest, ReloadKeepsPageAndZoom) {
  const fs::path file = WritePdf("five.pdf", ChapterPdf(5));
  ASSERT_TRUE(Show(file));
  view->SetZoom(PdfZoomMode::Percent, 150);
  view->ShowPage(4);
  QTest::keyClick(&Pages(), Qt::Key_Down);
  const int scrolled = Pages().verticalScrollBar()->value();
  WriteFile(file, ChapterPdf(5, {4}));
  view->Reload(true);
  ASSERT_TRUE(WaitUntil([&] { return view->IsShown(); }));
  EXPECT_EQ(view->CurrentPage(), 4);
  EXPECT_NEAR(Pages().ZoomPercent(), 150, 0.01);
  EXPECT_EQ(Pages().verticalScrollBar()->value(), scrolled);
  ASSERT_TRUE(Rendered());

  view->Reload(false);
  ASSERT_TRUE(WaitUntil([&] { return view->IsShown(); }));
  EXPECT_EQ(view->CurrentPage(), 1);
  EXPECT_NEAR(Pages().ZoomPercent(), 150, 0.01);
}

// A page asked for while the file is still opening is shown once it is open.
TEST_F(PdfViewPagesTest, PageAskedWhileOpeningIsShown) {
  view->ShowPDFFile(WritePdf("five.pdf", ChapterPdf(5)));
  view->ShowPage(4);
  ASSERT_TRUE(WaitUntil([&] { return view->IsShown(); }));
  EXPECT_EQ(view->CurrentPage(), 4);
}

class PdfViewSignaturesTest : public PdfViewTest {
 protected:
  // A three-page PDF sealed on page 2 and then on page 3.
  fs::path SealedTwice() {
    const fs::path file = WritePdf("sealed.pdf", ChapterPdf(3));
    PadesPdfSigner signer(key.PrivateKey(), key.Certificate(), {key.CaCertificate()});
    SealPdf(file, file, SealAt(2, 60, 80), signer);
    SealPdf(file, file, SealAt(3, 120, 200), signer);
    return file;
  }
  SoftwareKey key{"91330000MA2TEST01X", "测试建设工程有限公司"};
};

// The panel lists both seals with their signer, page and state; the earlier one no longer
// covers the whole file. Clicking a row shows its page.
TEST_F(PdfViewSignaturesTest, ListsSignaturesAndShowsTheirPages) {
  const fs::path trusted = scratch / "ca.pem";
  WriteFile(trusted, PemOf(key.CaCertificate()));
  view->SetTrustedCaFile(trusted);
  ASSERT_TRUE(Show(SealedTwice()));
  ASSERT_TRUE(WaitUntil([&] { return !view->Signatures()->IsReading() && !view->Signatures()->Signatures().empty(); }));
  auto* list = Child<QTreeWidget>(*view, "tvPdfSignatures");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_TRUE(view->SignaturesPanelShown());
  EXPECT_TRUE(Child<QToolButton>(*view, "btnPdfSignatures")->isChecked());

  struct Row {
    const char* page;
    const char* covers;
  };
  const Row rows[] = {{"页码：第 2 页", "覆盖整个文件：否"}, {"页码：第 3 页", "覆盖整个文件：是"}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const QTreeWidgetItem* item = list->topLevelItem(i);
    EXPECT_EQ(item->text(0), QStringLiteral("测试建设工程有限公司"));
    EXPECT_EQ(item->child(PdfSignaturesPanel::DetailOrganisation)->text(0), QStringLiteral("单位：91330000MA2TEST01X"));
    EXPECT_TRUE(item->child(PdfSignaturesPanel::DetailTime)->text(0).startsWith(QStringLiteral("签名时间：20")));
    EXPECT_EQ(item->child(PdfSignaturesPanel::DetailPage)->text(0), QString::fromUtf8(rows[i].page));
    EXPECT_EQ(item->child(PdfSignaturesPanel::DetailState)->text(0), QStringLiteral("状态：签名有效"));
    EXPECT_EQ(item->child(PdfSignaturesPanel::DetailCoversFile)->text(0), QString::fromUtf8(rows[i].covers));
  }
  EXPECT_EQ(Child<QLabel>(*view, "lblPdfSignatures")->text(), QStringLiteral("共 2 个签名"));

  // The signature's row or any of its details.
  for (QTreeWidgetItem* item : {list->topLevelItem(1), list->topLevelItem(0)->child(PdfSignaturesPanel::DetailTime)}) {
    const QRect rect = list->visualItemRect(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(view->CurrentPage(), item == list->topLevelItem(1) ? 3 : 2);
  }

  // Without trusted authorities the signer is not judged; a file without signatures hides
  // the panel again.
  view->SetTrustedCaFile({});
  view->Reload(true);
  ASSERT_TRUE(
      WaitUntil([&] { return view->IsShown() && !view->Signatures()->IsReading() && list->topLevelItemCount() == 2; }));
  EXPECT_EQ(list->topLevelItem(0)->child(PdfSignaturesPanel::DetailState)->text(0),
            QStringLiteral("状态：签名有效，证书未验证"));
  ASSERT_TRUE(Show(WritePdf("plain.pdf", ChapterPdf(1))));
  ASSERT_TRUE(WaitUntil([&] {
    return !view->Signatures()->IsReading() &&
           Child<QLabel>(*view, "lblPdfSignatures")->text() == QStringLiteral("本文件没有签名。");
  }));
  EXPECT_FALSE(view->SignaturesPanelShown());
}

// A signed file that was changed after signing says so in the panel.
TEST_F(PdfViewSignaturesTest, ChangedFileIsShownAsChanged) {
  const fs::path file = SealedTwice();
  std::string bytes = ReadFile(file);
  bytes[bytes.find("Sample page 1")] = 'X';
  WriteFile(file, bytes);
  ASSERT_TRUE(Show(file));
  ASSERT_TRUE(
      WaitUntil([&] { return !view->Signatures()->IsReading() && view->Signatures()->Signatures().size() == 2; }));
  auto* list = Child<QTreeWidget>(*view, "tvPdfSignatures");
  EXPECT_EQ(list->topLevelItem(0)->child(PdfSignaturesPanel::DetailState)->text(0),
            QStringLiteral("状态：签名后文件已被修改"));
}

// An edit appended after the seal, its signed bytes intact, is a warning naming the page.
TEST_F(PdfViewSignaturesTest, EditAppendedAfterTheSealIsAWarning) {
  const fs::path file = WritePdf("edited.pdf", ChapterPdf(2));
  PadesPdfSigner signer(key.PrivateKey(), key.Certificate(), {key.CaCertificate()});
  SealPdf(file, file, SealAt(2, 60, 80), signer);
  AppendPriceChange(file, file);
  ASSERT_TRUE(Show(file));
  ASSERT_TRUE(
      WaitUntil([&] { return !view->Signatures()->IsReading() && view->Signatures()->Signatures().size() == 1; }));
  auto* list = Child<QTreeWidget>(*view, "tvPdfSignatures");
  EXPECT_EQ(list->topLevelItem(0)->child(PdfSignaturesPanel::DetailState)->text(0),
            QStringLiteral("状态：签名后文件被修改（第 1 页：页面内容）"));
  EXPECT_TRUE(Child<QLabel>(*view, "lblPdfSignatures")
                  ->text()
                  .contains(QStringLiteral("警告：第 1 个签名：签名后文件被修改（第 1 页：页面内容）")));
}

}  // namespace
}  // namespace tbm
