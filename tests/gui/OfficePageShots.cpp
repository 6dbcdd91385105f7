// Screenshots of the main window's office page for a person to look at: a Word file and an
// Excel file of a bid converted by the real LibreOffice, the waiting window during the first
// conversion, and the page without LibreOffice.
//   office_page_shots OUT-FOLDER      (QT_QPA_PLATFORM=xcb under Xvfb for the real look)
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <iostream>

#include "OfficeFiles.h"
#include "certificates/Pkcs11CertDevice.h"
#include "core/AppContext.h"
#include "fixtures/SampleTender.h"
#include "gui/OfficePage.h"
#include "gui/QtText.h"
#include "gui/TfrmTBMain.h"
#include "gui/TfrmWaiting.h"
#include "gui/pdf/PdfView.h"
#include "lifecycle/NewBid.h"
#include "support/Screenshot.h"
#include "support/WidgetLookup.h"
#include "viewers/ChildProcess.h"

using namespace tbm;

namespace fs = std::filesystem;
using namespace tbm::test;

namespace {

// LibreOffice may take its time converting on a busy machine.
void WaitUntil(const std::function<bool()>& condition) { WaitFor(condition, 120000); }

void Save(const QPixmap& picture, const fs::path& file) {
  picture.save(QPath(file));
  std::cout << PathToUtf8(file) << "\n";
}

void SaveWindow(QWidget& window, const fs::path& file) {
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 20);
  Save(window.grab(), file);
}

void Select(TfrmTBMain& window, const char* caption) {
  auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("tvTB"));
  const auto found = tree->findItems(QString::fromUtf8(caption), Qt::MatchExactly | Qt::MatchRecursive);
  if (!found.isEmpty()) tree->setCurrentItem(found.first());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::optional<ShotsFolder> folder = OpenShotsFolder(argc, argv, "office_page_shots");
  if (!folder) return 2;
  const fs::path& out = folder->out;
  const std::unique_ptr<AppContext>& context = folder->context;
  const WorkspaceSetup& setup = folder->setup;
  fixtures::WriteSampleTender(out / "app" / "T.zbs");
  const fs::path bid = context->UserDataDir / PathFromUtf8("示例工程(投标).tbt");
  ScriptedUserInterface quiet;
  if (!CreateBidDocument(out / "app" / "T.zbs", bid, setup, quiet)) return 1;
  AddOfficeFiles(setup, bid);
  const auto soffice = FindProgram("soffice");
  if (!soffice) {
    std::cerr << "LibreOffice is missing: run scripts/install-deps\n";
    return 1;
  }

  Pkcs11CertDevice key(ReadCertDeviceSettings(*context->Settings, context->AppDir));
  TfrmTBMain window({setup, context->SkinName, {}, key});
  window.SetOfficePreview(context->TempDir, {*soffice, std::chrono::seconds(120)});
  window.resize(1280, 800);
  window.show();
  if (!window.LoadTBS(bid)) return 1;
  auto* page = window.findChild<TOfficePage*>(QStringLiteral("tsOffice"));

  // The screen while the first conversion runs: the waiting window over the main window.
  QTimer during;
  bool grabbed = false;
  QObject::connect(&during, &QTimer::timeout, [&] {
    TfrmWaiting* waiting = TfrmWaiting::Current();
    if (grabbed || !waiting || !waiting->isVisible()) return;
    grabbed = true;
    QApplication::processEvents();
    Save(window.screen()->grabWindow(0), out / "0-converting.png");
  });
  during.start(200);
  Select(window, kWordNode);
  WaitUntil([&] { return !page->IsConverting() && page->View()->IsShown(); });
  WaitUntil([&] { return page->View()->Pages()->SightRendered(); });
  SaveWindow(window, out / "1-word.png");

  Select(window, kSheetNode);
  WaitUntil([&] { return !page->IsConverting() && page->View()->IsShown(); });
  WaitUntil([&] { return page->View()->Pages()->SightRendered(); });
  SaveWindow(window, out / "2-excel.png");

  window.SetOfficePreview(context->TempDir, {out / "nowhere" / "soffice", std::chrono::seconds(10)});
  // The cache would show the document without LibreOffice: a changed file needs it.
  fixtures::WriteDocx(page->Document().file.parent_path() / "0A1B2C3D.docx", {"已修改"});
  Select(window, kWordNode);
  WaitUntil([&] { return !page->IsConverting(); });
  SaveWindow(window, out / "3-missing-libreoffice.png");
  return 0;
}
