// Screenshots of the technical response dialog for a person to look at: a bid made from the
// sample tender with two technical PDFs, factors answered on their pages, one page list
// naming a page the file does not have, and the formal bid's read-only look.
//   tbxy_shots OUT-FOLDER      (QT_QPA_PLATFORM=xcb under Xvfb for the real look)
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <iostream>

#include "core/AppContext.h"
#include "core/Paths.h"
#include "fixtures/SampleTender.h"
#include "gui/QtText.h"
#include "gui/editors/TfrmTbxy.h"
#include "gui/pdf/PdfPagesArea.h"
#include "gui/pdf/PdfView.h"
#include "gui_pdf/PdfViewParts.h"
#include "lifecycle/NewBid.h"
#include "sample/SampleParts.h"
#include "support/Screenshot.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "viewers/PdfPageCount.h"
#include "workspace/BidSession.h"

using namespace tbm;
using tbm::test::OpenShotsFolder;
using tbm::test::ShotsFolder;
using tbm::test::WaitUntil;
namespace fs = std::filesystem;

namespace {

void Save(QWidget& widget, const fs::path& file) {
  QCoreApplication::processEvents();
  widget.grab().save(QPath(file));
  std::cout << PathToUtf8(file) << "\n";
}

// A technical proposal of the given chapters, one page each.
std::string Proposal(const std::string& title, const std::vector<std::string>& chapters) {
  std::vector<fixtures::detail::PdfPage> pages;
  for (std::size_t i = 0; i < chapters.size(); ++i)
    pages.push_back({std::to_string(i + 1) + ". " + chapters[i],
                     {"Linping District Xingqiao Primary School Relocation Project, section SG01.",
                      "This chapter answers the evaluation factor named in its heading."}});
  return fixtures::detail::BuildPdf(title, pages);
}

// Adds a file under a category of the open bid, the way the tree's command does.
void AddFile(BidSession& session, const char* category, const fs::path& source) {
  ScriptedUserInterface quiet;
  quiet.openFiles.push_back(source);
  ContentNode* node = FindNodeByPath(*session.Tree(), category);
  if (!node || !session.AddFileToNode(*node, quiet)) throw std::runtime_error("file not added");
}

void Answer(TfrmTbxy& dialog, const char* factor, int fileRow, const char* pages) {
  auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("tvPbbz"));
  auto* files = dialog.findChild<QTreeWidget*>(QStringLiteral("lvFiles"));
  tree->setCurrentItem(tree->findItems(QString::fromUtf8(factor), Qt::MatchExactly | Qt::MatchRecursive).first());
  files->setCurrentItem(files->topLevelItem(fileRow));
  dialog.findChild<QLineEdit*>(QStringLiteral("edtPages"))->setText(QString::fromUtf8(pages));
  dialog.findChild<QPushButton*>(QStringLiteral("btnFillPages"))->click();
}

void WaitForPages(TfrmTbxy& dialog) {
  PdfView* view = dialog.View();
  WaitUntil([&] { return !view->IsOpening() && (!view->IsShown() || view->Pages()->SightRendered()); });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::optional<ShotsFolder> folder = OpenShotsFolder(argc, argv, "tbxy_shots");
  if (!folder) return 2;
  const fs::path& out = folder->out;
  const WorkspaceSetup& setup = folder->setup;

  const fs::path tender = out / "示例工程(招标).zbs";
  fixtures::WriteSampleTender(tender);
  const fs::path bid = out / "示例工程(投标).tbt";
  ScriptedUserInterface quiet;
  if (!CreateBidDocument(tender, bid, setup, quiet)) return 1;
  BidSession session(setup);
  if (!session.LoadTBS(bid, quiet)) return 1;
  test::WriteFile(
      out / "施工组织设计.pdf",
      Proposal("Construction Organisation Design",
               {"Project Overview", "Construction Plan and Technical Measures", "Foundation Pit Support",
                "Mass Concrete", "High Formwork", "Quality Management System", "Quality Measures",
                "Safety Management System", "Civilised Construction", "Schedule", "Resources", "Site Layout"}));
  test::WriteFile(out / "新技术应用说明.pdf",
                  Proposal("New Technologies", {"BIM Application", "Prefabricated Components", "Green Building"}));
  AddFile(session, "TBS/JSBBF/JSBWJ", out / "施工组织设计.pdf");
  AddFile(session, "TBS/JSBBF/JSBWJ", out / "新技术应用说明.pdf");

  TfrmTbxy dialog(false, quiet, PdfPageCount);
  dialog.Load(session.FWorkDir(), session.FConfigFile(), session.FTbxyFile());
  dialog.resize(1600, 900);
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
  Answer(dialog, "施工方案与技术措施", 0, "２－５，７");
  Answer(dialog, "质量管理体系与措施", 0, "6-7");
  Answer(dialog, "新技术、新工艺应用", 1, "1-3");
  Answer(dialog, "新技术、新工艺应用", 0, "3,14");  // the proposal has 12 pages

  // A factor with its pages in both files; the first file shown at the page clicked.
  auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("tvPbbz"));
  auto* files = dialog.findChild<QTreeWidget*>(QStringLiteral("lvFiles"));
  tree->setCurrentItem(
      tree->findItems(QStringLiteral("施工方案与技术措施"), Qt::MatchExactly | Qt::MatchRecursive).first());
  files->setCurrentItem(files->topLevelItem(0));
  dialog.findChild<QLineEdit*>(QStringLiteral("edtPages"))->setText(QStringLiteral("2-5,7"));
  dialog.View()->ShowPage(2);
  WaitForPages(dialog);
  Save(dialog, out / "1-factor-pages-and-pdf.png");

  // A page list naming page 14 of a 12-page file: marked in the list.
  tree->setCurrentItem(
      tree->findItems(QStringLiteral("新技术、新工艺应用"), Qt::MatchExactly | Qt::MatchRecursive).first());
  files->setCurrentItem(files->topLevelItem(1));
  dialog.View()->ShowPage(3);
  WaitForPages(dialog);
  Save(dialog, out / "2-page-outside-the-file.png");

  // The formal bid: browsing only.
  TfrmTbxy formal(true, quiet, PdfPageCount);
  formal.Load(session.FWorkDir(), session.FConfigFile(), session.FTbxyFile());
  formal.resize(1600, 900);
  formal.show();
  if (!QTest::qWaitForWindowExposed(&formal)) return 1;
  auto* formalTree = formal.findChild<QTreeWidget*>(QStringLiteral("tvPbbz"));
  formalTree->setCurrentItem(
      formalTree->findItems(QStringLiteral("质量管理体系与措施"), Qt::MatchExactly | Qt::MatchRecursive).first());
  WaitForPages(formal);
  Save(formal, out / "3-formal-read-only.png");
  return 0;
}
