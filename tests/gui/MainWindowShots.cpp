// Screenshots of the main pages of the window, for the README and for a person to look at: the
// home page, the project information, the tree with a PDF, the bill of quantities and the
// evaluation method of a sample bid.
//   main_window_shots OUT-FOLDER      (QT_QPA_PLATFORM=xcb under Xvfb for the real look)
#include <QApplication>
#include <QTest>

#include <iostream>

#include "GuiTestSupport.h"
#include "gui/pdf/PdfView.h"
#include "gui/quantities/TfrmQDView.h"
#include "quantities/QDChecks.h"
#include "support/SampleBids.h"
#include "support/Screenshot.h"
#include "support/SoftwareKey.h"

using namespace tbm;
using namespace tbm::test;

namespace fs = std::filesystem;

namespace {

int Fail(const char* what) {
  std::cerr << "main_window_shots: " << what << "\n";
  return 1;
}

bool Add(BidSession& bid, const char* category, const fs::path& file, UserInterface& ui) {
  ContentNode* node = FindNodeByPath(*bid.Tree(), category);
  return node && bid.AddFileToNode(*node, file, ui);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::optional<ShotsFolder> folder = OpenShotsFolder(argc, argv, "main_window_shots");
  if (!folder) return 2;
  const fs::path& out = folder->out;
  const WorkspaceSetup& setup = folder->setup;

  // The sample bid with a technical PDF and a bill of quantities.
  const fs::path bid = MakeSampleBid(setup, out / "app" / "UserData", "临平区星桥小学迁建工程(投标).tbt");
  const fs::path pdf = out / "app" / "技术标.pdf";
  WriteFile(pdf, fixtures::MinimalPdf("Technical bid", 3));
  {
    ScriptedUserInterface quiet;
    BidSession adding(setup);
    if (!adding.LoadTBS(bid, quiet) || !Add(adding, "TBS/JSBBF/JSBWJ", pdf, quiet) ||
        !Add(adding, "TBS/SWBBF/GCLQD", fs::path(TBM_QD_TEST_DATA) / "zj-three-units.xml", quiet) ||
        !adding.SaveBidPackage(bid))
      return Fail("no sample bid");
  }

  ScriptedUserInterface ui;
  SoftwareKey key("91330110MA2DEMO01X", "杭州示范建设工程有限公司");
  TfrmTBMain window({setup, folder->context->SkinName, {}, key}, &ui);
  window.resize(1280, 760);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return Fail("no window");
  SaveScreenshot(window, out / "home.png");

  if (!window.LoadTBS(bid)) return Fail("not opened");
  SaveScreenshot(window, out / "project.png");

  Select(window, "技术标文件文件");
  auto* view = Child<QWidget>(window, "tsPDF")->findChild<PdfView*>();
  if (!view || !WaitFor([&] { return view->IsShown() && !view->IsOpening(); }, 20000)) return Fail("no PDF");
  QTest::qWait(500);
  SaveScreenshot(window, out / "pdf.png");

  Select(window, "投标工程量清单文件");
  auto* bill = window.findChild<TfrmQDView*>();
  if (!bill || !WaitFor([&] { return !bill->IsLoading(); }, 30000)) return Fail("no bill");
  SaveScreenshot(window, out / "bill.png");

  Select(window, "评标办法");
  SaveScreenshot(window, out / "evaluation.png");
  return 0;
}
