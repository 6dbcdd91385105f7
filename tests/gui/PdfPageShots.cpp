// Screenshots of the main window's PDF page for a person to look at: a bid ready for sealing
// with its technical PDF, the seal preview following the mouse, and the page after two seals
// with the signatures panel.
//   pdf_page_shots OUT-FOLDER      (QT_QPA_PLATFORM=xcb under Xvfb for the real look)
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest/QTest>

#include <iostream>

#include "GuiTestSupport.h"
#include "gui/pdf/PdfPagesArea.h"
#include "gui/pdf/PdfSignaturesPanel.h"
#include "gui/pdf/PdfView.h"
#include "support/SampleBids.h"
#include "support/Screenshot.h"
#include "support/SoftwareKey.h"

using namespace tbm;

namespace fs = std::filesystem;
using namespace tbm::test;

namespace {

// Builds the event with its global position mapped from the widget point and delivers it
// synchronously through sendEvent, so the view has handled a move, press or release before the
// next line runs.
void Mouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Returns false so the seal lambda can hand it straight back; in main it is used as "return
// Fail(...), 1", which prints the reason and then ends the program with exit code 1.
bool Fail(const char* what) {
  std::cerr << "pdf_page_shots: " << what << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Without a usable output folder the program stops with exit code 2, which is kept apart from
  // the code 1 used for failures later on.
  std::optional<ShotsFolder> folder = OpenShotsFolder(argc, argv, "pdf_page_shots");
  if (!folder) return 2;
  const fs::path& out = folder->out;
  const std::unique_ptr<AppContext>& context = folder->context;
  const WorkspaceSetup& setup = folder->setup;

  // A bid with a three-page technical PDF, in the layout of a bid ready for sealing.
  const fs::path tbt = MakeSampleBid(setup, out / "bids");
  ScriptedUserInterface quiet;
  WriteFile(out / "技术标.pdf", fixtures::MinimalPdf("Technical bid", 3));
  quiet.openFiles.push_back(out / "技术标.pdf");
  {
    // The session lives only in this block, so it is destroyed after saving the .tbt and before
    // RepackBid packs that file into the .tbz that the window opens.
    BidSession adding(setup);
    // If LoadTBS fails, category stays null and the check below reports "no bid" without searching
    // the tree.
    ContentNode* category = adding.LoadTBS(tbt, quiet) ? FindNodeByPath(*adding.Tree(), "TBS/JSBBF/JSBWJ") : nullptr;
    if (!category || !adding.AddFileToNode(*category, quiet) || !adding.SaveBidPackage(tbt)) return Fail("no bid"), 1;
  }
  const fs::path tbz = RepackBid(setup, tbt, out / "bids" / "样例(投标签章).tbz");

  ScriptedUserInterface ui;
  SoftwareKey key("91330110MA2DEMO01X", "杭州示范建设工程有限公司");
  // The window gets the software key, so the seals placed below are made with this key's identity.
  TfrmTBMain window({setup, context->SkinName, {}, key}, &ui);
  window.resize(1400, 900);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window) || !window.LoadTBS(tbz)) return Fail("not opened"), 1;
  Select(window, "技术标文件文件");
  auto* view = Child<QWidget>(window, "tsPDF")->findChild<PdfView*>();
  if (!view) return Fail("no PDF page"), 1;
  PdfPagesArea& pages = *view->Pages();
  // This is checked before the first screenshot and again after each seal: the view is shown and
  // no longer opening, the visible pages are rendered, and the signatures panel has finished
  // reading.
  auto shown = [&] {
    return view->IsShown() && !view->IsOpening() && pages.SightRendered() && !view->Signatures()->IsReading();
  };
  if (!WaitFor(shown, 20000)) return Fail("PDF not shown"), 1;
  // Switching to FitWidth renders the pages again, so the wait below lets the new sight finish
  // before any page rectangle is measured.
  view->SetZoom(PdfZoomMode::FitWidth);
  WaitFor([&] { return pages.SightRendered(); }, 10000);

  // The preview follows the mouse: two places, two pictures.
  auto seal = [&](QPointF at, const char* preview) {
    // This starts placing, moves the mouse so the preview follows it, optionally takes a
    // screenshot, and then presses and releases the button to seal. It returns true only when the
    // last message is "盖章成功！" and the page is shown again within 20 s.
    Child<QPushButton>(*view, "btnSeal")->click();
    if (!view->IsPlacingSeal()) return Fail("not placing");
    Mouse(pages.viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    if (preview) SaveScreenshot(window, out / preview);
    // Clearing the messages first means ui.Last() can only be the outcome of this click, not an
    // earlier message.
    ui.messages.clear();
    Mouse(pages.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(pages.viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    if (!WaitFor([&] { return ui.Last() != nullptr; }, 20000)) return Fail("no outcome");
    // A different outcome is printed with its caption so that the person running the tool can see
    // why sealing failed.
    if (ui.Last()->text != "盖章成功！") std::cerr << ui.Last()->caption << ": " << ui.Last()->text << "\n";
    return ui.Last()->text == "盖章成功！" && WaitFor(shown, 20000);
  };
  // Positions are fractions of the page rectangle. For a page at (10,20) that is 800×1100,
  // lowerRight is (10+560, 20+495) = (570, 515).
  const QRect first = pages.PageRectInViewport(0);
  const QPointF lowerRight = first.topLeft() + QPointF(first.width() * 0.7, first.height() * 0.45);
  // The upper-left preview is only photographed. CancelSealing leaves placing mode so that seal()
  // can click btnSeal again from a clean state.
  Child<QPushButton>(*view, "btnSeal")->click();
  Mouse(pages.viewport(), QEvent::MouseMove, first.topLeft() + QPointF(first.width() * 0.3, first.height() * 0.25),
        Qt::NoButton, Qt::NoButton);
  SaveScreenshot(window, out / "1-preview-upper-left.png");
  view->CancelSealing();
  if (!seal(lowerRight, "2-preview-lower-right.png")) return Fail("first seal"), 1;
  SaveScreenshot(window, out / "3-sealed-with-panel.png");
  // The second seal goes on the page at index 1, at half its width and 30% of its height, after
  // that page has been brought into view and rendered.
  view->ShowPage(2);
  WaitFor([&] { return pages.SightRendered(); }, 10000);
  const QRect second = pages.PageRectInViewport(1);
  // A null preview name means no preview screenshot is taken for this seal.
  if (!seal(second.topLeft() + QPointF(second.width() * 0.5, second.height() * 0.3), nullptr))
    return Fail("second seal"), 1;
  SaveScreenshot(window, out / "4-two-seals.png");
  return 0;
}
