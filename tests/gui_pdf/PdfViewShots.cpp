// Screenshots of the PDF view for a person to look at: the pages with a selection and search
// matches, the signatures panel of a sealed file, the seal preview while placing and the
// notice for a file that cannot be shown.
//   pdf_view_shots OUT-FOLDER      (QT_QPA_PLATFORM=xcb under Xvfb for the real look)
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>

#include <iostream>

#include "certificates/SealPicture.h"
#include "gui_pdf/PdfViewParts.h"
#include "support/Screenshot.h"
#include "viewers/PdfTestSupport.h"

using namespace tbm;

namespace fs = std::filesystem;
using namespace tbm::test;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: pdf_view_shots OUT-FOLDER\n";
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  WriteFile(out / "chapters.pdf", ChapterPdf(6, {2, 5}));
  SoftwareKey key("91330000MA2TEST01X", "示范建设工程有限公司");
  PadesPdfSigner signer(key.PrivateKey(), key.Certificate(), {key.CaCertificate()});
  const std::string seal = DrawSealPicture("示范建设工程有限公司", "电子签章", 600);
  SealRequest request;
  request.page = 2;
  request.xMm = 140;
  request.yMm = 60;
  request.sealPng = seal;
  SealPdf(out / "chapters.pdf", out / "sealed.pdf", request, signer);
  WriteFile(out / "ca.pem", PemOf(key.CaCertificate()));

  ScriptedUserInterface ui;
  ui.answers = {MsgResult::Yes};
  PdfView view(ui);
  view.resize(1280, 860);
  view.show();
  view.SetTrustedCaFile(out / "ca.pem");
  view.SetSealMode(PdfSealMode::Sealing);
  view.SetSealPicture(seal);
  view.ShowPDFFile(out / "sealed.pdf");
  PdfPagesArea& pages = *view.Pages();
  WaitUntil([&] { return view.IsShown() && pages.SightRendered() && !view.Signatures()->IsReading(); });
  SaveScreenshot(view, out / "1-pages-and-signatures.png");

  // A selection over two lines, and the matches of a search.
  auto at = [&](int page, QPointF points) {
    return QPointF(pages.PageRectInViewport(page).topLeft()) + points * pages.PixelsPerPoint();
  };
  view.SetZoom(PdfZoomMode::Percent, 125);
  view.ShowPage(2);
  WaitUntil([&] { return pages.SightRendered(); });
  QWidget* viewport = pages.viewport();
  SendMouse(viewport, QEvent::MouseButtonPress, at(1, {kLeft - 2, kFirstLineY}), Qt::LeftButton, Qt::LeftButton);
  SendMouse(viewport, QEvent::MouseMove, at(1, {200, kSecondLineY}), Qt::NoButton, Qt::LeftButton);
  SendMouse(viewport, QEvent::MouseButtonRelease, at(1, {200, kSecondLineY}), Qt::LeftButton, Qt::NoButton);
  pages.Find(QStringLiteral("page"));
  WaitUntil([&] { return !pages.FindRunning() && pages.SightRendered(); });
  view.findChild<QLineEdit*>(QStringLiteral("edtPdfFind"))->setText(QStringLiteral("page"));
  view.findChild<QWidget*>(QStringLiteral("pnlPdfFind"))->show();
  SaveScreenshot(view, out / "2-selection-and-search.png");

  // The seal following the mouse, then the slices of a seal across the pages.
  pages.ClearSelection();
  view.SetZoom(PdfZoomMode::FitPage);
  view.ShowPage(3);
  WaitUntil([&] { return pages.SightRendered(); });
  view.StartSealing(false);
  SendMouse(viewport, QEvent::MouseMove, at(2, {380, 600}), Qt::NoButton, Qt::NoButton);
  SaveScreenshot(view, out / "3-seal-preview.png");
  view.CancelSealing();
  view.SetZoom(PdfZoomMode::Percent, 40);
  WaitUntil([&] { return pages.SightRendered(); });
  view.StartSealing(true);
  SendMouse(viewport, QEvent::MouseMove, at(1, {300, 420}), Qt::NoButton, Qt::NoButton);
  SaveScreenshot(view, out / "4-seal-across-preview.png");
  view.CancelSealing();

  WriteFile(out / "broken.pdf", "%PDF-1.4 nothing else");
  view.ShowPDFFile(out / "broken.pdf");
  WaitUntil([&] { return !view.IsOpening(); });
  SaveScreenshot(view, out / "5-notice.png");
  return 0;
}
