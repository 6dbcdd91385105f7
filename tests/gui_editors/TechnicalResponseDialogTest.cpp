// The technical response dialog driven like a person would: the procedure tree, the page box
// and its button, the file list and the PDF beside it, with tbxy.xml checked afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <functional>
#include <optional>

#include "core/Errors.h"
#include "gui/QtText.h"
#include "gui/editors/TfrmTbxy.h"
#include "gui/pdf/PdfView.h"
#include "gui_pdf/PdfViewParts.h"
#include "support/ResponseFolder.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "support/WidgetLookup.h"
#include "viewers/PdfPageCount.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::ReadFile;
using test::WaitUntil;

class TechnicalResponseDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = test::NewScratchFolder();
    folder = test::WriteResponseFolder(scratch / "work");
  }
  std::unique_ptr<TfrmTbxy> Open(bool readOnly = false) {
    auto dialog = std::make_unique<TfrmTbxy>(readOnly, ui, PdfPageCount);
    dialog->Load(folder.work, folder.config, folder.tbxy);
    dialog->resize(1400, 800);
    dialog->show();
    tree = Child<QTreeWidget>(*dialog, "tvPbbz");
    files = Child<QTreeWidget>(*dialog, "lvFiles");
    pages = Child<QLineEdit>(*dialog, "edtPages");
    fill = Child<QPushButton>(*dialog, "btnFillPages");
    return dialog;
  }
  void SelectStep(const char* name) {
    const auto found = tree->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1) << name;
    tree->setCurrentItem(found.first());
  }
  void SelectFile(int row) { files->setCurrentItem(files->topLevelItem(row)); }
  QString PagesOf(int row) const { return files->topLevelItem(row)->text(0); }
  std::vector<QString> AllPages() const {
    std::vector<QString> all;
    for (int row = 0; row < files->topLevelItemCount(); ++row) all.push_back(PagesOf(row));
    return all;
  }
  // Where the list shows a page number of a row, in the list's viewport.
  std::optional<QPoint> PointOfPage(const TfrmTbxy& dialog, int row, int page) const {
    const QRect cell = files->visualRect(files->model()->index(row, 0));
    for (int x = cell.left(); x <= cell.right(); ++x)
      if (dialog.PageAt({x, cell.center().y()}) == page) return QPoint(x + 2, cell.center().y());
    return std::nullopt;
  }

  fs::path scratch;
  test::ResponseFolder folder;
  ScriptedUserInterface ui;
  QTreeWidget* tree = nullptr;
  QTreeWidget* files = nullptr;
  QLineEdit* pages = nullptr;
  QPushButton* fill = nullptr;
};

TEST_F(TechnicalResponseDialogTest, AFactorsPagesAreShownAndFilledInPerFile) {
  auto dialog = Open();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("投标文件响应"));
  EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("名称"));
  EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("内容"));
  EXPECT_EQ(files->headerItem()->text(0), QStringLiteral("页码"));
  EXPECT_EQ(files->headerItem()->text(1), QStringLiteral("文件"));
  EXPECT_EQ(files->topLevelItem(1)->text(1), QStringLiteral("施工图说明.PDF"));
  // The first file is selected and shown; nothing is focused in the tree yet.
  PdfView* view = dialog->View();
  EXPECT_EQ(files->currentItem(), files->topLevelItem(0));
  ASSERT_TRUE(WaitUntil([&] { return view->IsShown(); }));
  EXPECT_EQ(view->FilePath(), folder.work / "TBS/JSBBF/JSBWJ/A1.pdf");
  EXPECT_FALSE(fill->isEnabled());

  SelectStep("施工方案与技术措施");
  EXPECT_TRUE(fill->isEnabled());
  EXPECT_EQ(pages->text(), QString());
  EXPECT_EQ(AllPages(), (std::vector<QString>{"2,4", "", "2,4", "", ""}));

  SelectFile(1);
  ASSERT_TRUE(WaitUntil([&] { return view->IsShown() && view->FilePath() == folder.work / "TBS/JSBBF/JSBWJ/A2.PDF"; }));
  pages->setText(QStringLiteral("１，２"));
  QTest::mouseClick(fill, Qt::LeftButton);
  EXPECT_EQ(PagesOf(1), QStringLiteral("1,2"));
  EXPECT_EQ(pages->text(), QStringLiteral("1,2"));
  EXPECT_NE(ReadFile(folder.tbxy).find(R"(YWJM="施工图说明.PDF" Pages="1,2")"), std::string::npos);

  // The page box takes the row's pages; a file that is missing empties the view.
  SelectFile(0);
  EXPECT_EQ(pages->text(), QStringLiteral("2,4"));
  SelectFile(3);
  EXPECT_FALSE(view->IsShown());
  EXPECT_TRUE(view->FilePath().empty());

  // A subject after the factor: the factor's pages stay, the button goes off.
  SelectStep("施工组织设计");
  EXPECT_FALSE(fill->isEnabled());
  EXPECT_EQ(pages->text(), QString());
  EXPECT_EQ(PagesOf(1), QStringLiteral("1,2"));
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(TechnicalResponseDialogTest, PagesTheFileLacksAreMarkedAndAClickOnAPageShowsIt) {
  auto dialog = Open();
  PdfView* view = dialog->View();
  SelectStep("质量管理体系与措施");
  SelectFile(0);
  pages->setText(QStringLiteral("1,3,5"));
  QTest::keyClick(pages, Qt::Key_Return);  // Enter fills in, like the button
  EXPECT_TRUE(dialog->isVisible());
  ASSERT_EQ(PagesOf(0), QStringLiteral("1,3,5"));  // stored as typed
  EXPECT_EQ(files->topLevelItem(0)->toolTip(0), QStringLiteral("第 5 页不在文件中（文件共 3 页）"));

  ASSERT_TRUE(WaitUntil([&] { return view->IsShown() && view->PageCount() == 3; }));
  EXPECT_EQ(view->CurrentPage(), 1);
  const auto three = PointOfPage(*dialog, 0, 3);
  ASSERT_TRUE(three);
  EXPECT_FALSE(PointOfPage(*dialog, 0, 4));
  QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, *three);
  EXPECT_TRUE(WaitUntil([&] { return view->CurrentPage() == 3; })) << view->CurrentPage();

  // A click on a page of another row opens that row's file at the page.
  SelectStep("施工方案与技术措施");
  const auto two = PointOfPage(*dialog, 2, 2);
  ASSERT_TRUE(two);
  QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, *two);
  EXPECT_EQ(files->currentItem(), files->topLevelItem(2));
  ASSERT_TRUE(WaitUntil([&] { return view->IsShown() && view->FilePath() == folder.work / "TBS/ZXBF/ZXWJ/B1.pdf"; }));
  EXPECT_EQ(view->CurrentPage(), 1);  // the credit file has one page: 2 is not in it
  EXPECT_EQ(files->topLevelItem(2)->toolTip(0), QStringLiteral("第 2、4 页不在文件中（文件共 1 页）"));
}

TEST_F(TechnicalResponseDialogTest, TheSameFileIsKeptWhereItWasShown) {
  auto dialog = Open();
  PdfView* view = dialog->View();
  int opened = 0;
  QObject::connect(view, &PdfView::documentShown, [&](bool) { ++opened; });
  ASSERT_TRUE(WaitUntil([&] { return view->IsShown(); }));
  view->ShowPage(3);
  ASSERT_TRUE(WaitUntil([&] { return view->CurrentPage() == 3; }));
  const int before = opened;
  // Loading again selects the first row: the view already shows its path.
  dialog->Load(folder.work, folder.config, folder.tbxy);
  QTest::qWait(100);
  EXPECT_EQ(opened, before);
  EXPECT_EQ(view->CurrentPage(), 3);
  SelectFile(2);
  ASSERT_TRUE(WaitUntil([&] { return opened == before + 1 && view->IsShown(); }));
  SelectFile(0);
  ASSERT_TRUE(WaitUntil([&] { return opened == before + 2 && view->IsShown(); }));
  EXPECT_EQ(view->CurrentPage(), 1);
}

TEST_F(TechnicalResponseDialogTest, AFormalBidIsOnlyBrowsed) {
  const std::string before = ReadFile(folder.tbxy);
  auto dialog = Open(true);
  EXPECT_TRUE(fill->isHidden());
  EXPECT_TRUE(pages->isReadOnly());
  EXPECT_TRUE(Child<QWidget>(*dialog, "btnSeal")->isHidden());
  SelectStep("施工方案与技术措施");
  EXPECT_EQ(PagesOf(0), QStringLiteral("2,4"));
  EXPECT_EQ(pages->text(), QString());
  // A click on the selected row brings its pages into the box.
  QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier,
                    files->visualRect(files->model()->index(0, 1)).center());
  EXPECT_EQ(pages->text(), QStringLiteral("2,4"));
  dialog->btnFillPagesClick();
  EXPECT_EQ(ReadFile(folder.tbxy), before);
}

TEST_F(TechnicalResponseDialogTest, AFailedWriteEndsTheDialogWithTheErrorInTheLog) {
  const std::string before = ReadFile(folder.tbxy);
  const fs::path log = scratch / "tbm.AppLOG";
  std::optional<test::SaveBlocker> blocked;  // set once the dialog has read the file
  bool acted = false;
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    auto* dialog = qobject_cast<TfrmTbxy*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    acted = true;
    EXPECT_TRUE(dialog->windowState() & Qt::WindowMaximized);
    tree = Child<QTreeWidget>(*dialog, "tvPbbz");
    files = Child<QTreeWidget>(*dialog, "lvFiles");
    SelectStep("企业信用评价");
    SelectFile(1);
    Child<QLineEdit>(*dialog, "edtPages")->setText(QStringLiteral("1"));
    blocked.emplace(folder.tbxy);
    QTest::mouseClick(Child<QPushButton>(*dialog, "btnFillPages"), Qt::LeftButton);
  });
  timer->start();
  EXPECT_THROW(ExecTbxy(folder.work, folder.config, folder.tbxy, false, ui, log, nullptr), XmlError);
  EXPECT_TRUE(acted);
  if (blocked) blocked->Lift();
  EXPECT_EQ(ReadFile(folder.tbxy), before);
  const auto entries = test::LogEntries(log);
  ASSERT_EQ(entries.size(), 1u);
  // The message's line breaks are escaped in the log: an entry is one line.
  EXPECT_EQ(entries[0].rfind(
                "uTbxyFrm.ExecTbxy() 调用错误信息：\\x0D\\x0A保存XML文件<" + PathToUtf8(folder.tbxy) + ">出错!", 0),
            0u)
      << entries[0];
}

}  // namespace
}  // namespace tbm
