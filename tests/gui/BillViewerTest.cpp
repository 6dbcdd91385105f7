// The bill-of-quantities page of the main window: a bill added under the bill folder shows
// its project tree and tables in the viewer, other standards get their notice, and a large
// bill fills its grids while the window keeps answering.
#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <cstdlib>

#include "GuiTestSupport.h"
#include "fixtures/LargeBill.h"
#include "gui/quantities/TQDPage.h"
#include "gui/quantities/TQDRowsModel.h"
#include "gui/quantities/TfrmQDView.h"
#include "quantities/QDChecks.h"
#include "quantities/QDTestFiles.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

const fs::path kThreeUnits = fs::path(TBM_QD_TEST_DATA) / "zj-three-units.xml";

QTreeWidgetItem* ItemAt(const TfrmTBMain& window, const std::string& path) {
  auto* tree = Child<QTreeWidget>(window, "tvTB");
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->data(0, Qt::UserRole + 1).toString() == QStr(path)) return *it;
  return nullptr;
}

QTreeWidgetItem* BillRow(const TfrmQDView& viewer, const QString& code) {
  auto* tree = Child<QTreeWidget>(viewer, "tlBQNodes");
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toString() == code) return *it;
  return nullptr;
}

void Click(QTreeWidget* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

QStringList VisibleTabs(const QWidget& viewer) {
  auto* tabs = Child<QTabWidget>(viewer, "pgcBill");
  QStringList names;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->isTabVisible(i)) names << tabs->widget(i)->objectName();
  return names;
}

QString CurrentTab(const QWidget& viewer) {
  return Child<QTabWidget>(viewer, "pgcBill")->currentWidget()->objectName();
}

TQDRowsModel* Model(const QWidget& viewer, const char* grid) {
  return static_cast<TQDRowsModel*>(Child<QTreeView>(viewer, grid)->model());
}

bool Settled(const TfrmQDView& viewer) {
  return WaitFor([&] { return !viewer.IsLoading(); }, 30000);
}

// Pictures for looking at the window: written when TBM_SCREENSHOTS names a folder.
void Screenshot(QWidget& widget, const char* name) {
  const char* folder = std::getenv("TBM_SCREENSHOTS");
  if (!folder || !*folder) return;
  QCoreApplication::processEvents();
  widget.grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

class BillViewerTest : public GuiTest {};

TEST_F(BillViewerTest, AddedBillShowsItsTreeAndTables) {
  ScriptedUserInterface ui;
  quantityChecks = MakeQuantityChecks(app.TempDir, {});
  TfrmTBMain window(WindowContext(), &ui);
  window.resize(1280, 760);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(window.LoadTBS(MakeBid()));

  Child<QTreeWidget>(window, "tvTB")->setCurrentItem(ItemAt(window, "TBS/SWBBF/GCLQD"));
  ui.openFiles.push_back(kThreeUnits);
  Action(window, "actAddFile")->trigger();
  ASSERT_EQ(LastText(ui), "添加文件成功！");
  QTreeWidgetItem* added = ItemAt(window, "TBS/SWBBF/GCLQD")->child(0);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->text(0), QStringLiteral("投标工程量清单文件"));

  Child<QTreeWidget>(window, "tvTB")->setCurrentItem(added);
  EXPECT_EQ(CurrentPage(window), QStringLiteral("tsGCLQD"));
  auto* viewer = window.findChild<TfrmQDView*>();
  ASSERT_NE(viewer, nullptr);
  auto* tree = Child<QTreeWidget>(*viewer, "tlBQNodes");
  ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 1; }));
  ASSERT_TRUE(Settled(*viewer));
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_FALSE(Child<QLabel>(window, "pnlGCLQDTips")->isVisible());
  EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("工程名称"));
  int rows = 0;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) ++rows;
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("临平区星桥小学迁建工程施工"));
  EXPECT_TRUE(BillRow(*viewer, QStringLiteral("0-2-1"))->isExpanded() ||
              BillRow(*viewer, QStringLiteral("0-2"))->isExpanded());

  // The project's pages, its fields two to a row and read-only.
  EXPECT_EQ(VisibleTabs(*viewer), (QStringList{"tsJsxmxxb", "tsJsxmzbxxb", "tsJsxmtbbjxxb", "tsXmzjxxb", "tsRcjhzb"}));
  EXPECT_EQ(CurrentTab(*viewer), QStringLiteral("tsJsxmxxb"));
  QWidget* projectPage = Child<QWidget>(*viewer, "tsJsxmxxb");
  auto* number = projectPage->findChild<QLineEdit*>(QStringLiteral("项目编号"));
  auto* name = projectPage->findChild<QLineEdit*>(QStringLiteral("项目名称"));
  ASSERT_TRUE(number && name);
  EXPECT_EQ(number->text(), QStringLiteral("LP2026-0317-SG01"));
  EXPECT_TRUE(number->isReadOnly());
  EXPECT_EQ(number->mapTo(projectPage, QPoint()).y(), name->mapTo(projectPage, QPoint()).y());
  EXPECT_LT(number->mapTo(projectPage, QPoint()).x(), name->mapTo(projectPage, QPoint()).x());
  auto* notes = projectPage->findChild<QPlainTextEdit*>(QStringLiteral("编制说明内容"));
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->toPlainText(), QStringLiteral("1.工程概况：48班小学。\n2.编制依据：施工图纸及招标文件。"));
  Screenshot(window, "bill-project");

  // A specialty: its five tables, the item map's columns, the merged other items.
  Click(tree, BillRow(*viewer, QStringLiteral("0-0-0")));
  ASSERT_TRUE(Settled(*viewer));
  EXPECT_EQ(VisibleTabs(*viewer),
            (QStringList{"tsGcxmfyhzb", "tsFBFXGCLQDB", "tsJSCSXMQDB", "tsZZCSXMQDB", "tsQTXMQDB"}));
  EXPECT_EQ(CurrentTab(*viewer), QStringLiteral("tsGcxmfyhzb"));
  auto* items = Child<QTreeView>(*viewer, "tlFBFXGCLQDB");
  TQDRowsModel* itemModel = Model(*viewer, "tlFBFXGCLQDB");
  EXPECT_EQ(itemModel->rowCount(), 3);
  EXPECT_EQ(itemModel->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("合价"));
  EXPECT_EQ(items->columnWidth(0), 80);
  EXPECT_EQ(items->columnWidth(7), 200);
  EXPECT_TRUE(items->isExpanded(itemModel->index(0, 0)));
  TQDRowsModel* otherModel = Model(*viewer, "tlQTXMQDB");
  EXPECT_EQ(otherModel->rowCount(), 4);
  EXPECT_EQ(otherModel->rowCount(otherModel->index(0, 0)), 3);
  EXPECT_EQ(otherModel->index(1, 2, otherModel->index(0, 0)).data().toString(), QStringLiteral("项"));
  Child<QTabWidget>(*viewer, "pgcBill")->setCurrentWidget(Child<QWidget>(*viewer, "tsQTXMQDB"));
  Screenshot(window, "bill-specialty");

  // Moving in the tree with the keys leaves the tables of the clicked row.
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Down);
  EXPECT_EQ(tree->currentItem()->data(0, Qt::UserRole).toString(), QStringLiteral("0-0-1"));
  EXPECT_FALSE(viewer->IsLoading());
  EXPECT_TRUE(VisibleTabs(*viewer).contains(QStringLiteral("tsQTXMQDB")));

  // Finding a row of the current grid opens its title.
  Child<QTabWidget>(*viewer, "pgcBill")->setCurrentWidget(Child<QWidget>(*viewer, "tsFBFXGCLQDB"));
  items->collapseAll();
  auto* search = Child<QLineEdit>(*viewer, "edtBQSearch");
  search->setText(QStringLiteral("满堂基础"));
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(items->currentIndex().siblingAtColumn(1).data().toString(), QStringLiteral("满堂基础"));
  EXPECT_TRUE(items->isExpanded(items->currentIndex().parent()));
  search->setText(QStringLiteral("没有这一项"));
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(Child<QLabel>(*viewer, "lblBQStatus")->text(), QStringLiteral("未找到“没有这一项”"));
  Screenshot(window, "bill-search");

  // A Hangzhou bill of the section is accepted, but only a notice shows; the Zhejiang bill
  // comes back with its tree.
  const fs::path hangzhou = scratch / "hz.xml";
  WriteFile(
      hangzhou,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<项目 文件类型=\"3\" 结构版本=\"1.0\" 地区号=\"3301\" "
      "计价规则=\"1\" 编制日期=\"2026-12-20\" 项目编号=\"LP2026-0317-SG01\" 项目名称=\"临平区星桥小学迁建工程施工\">"
      "<项目管理><单位工程 名称=\"教学楼\"><专业工程 名称=\"建筑工程\"/></单位工程></项目管理></项目>\n");
  Child<QTreeWidget>(window, "tvTB")->setCurrentItem(ItemAt(window, "TBS/SWBBF/GCLQD"));
  ui.openFiles.push_back(hangzhou);
  Action(window, "actAddFile")->trigger();
  ASSERT_EQ(LastText(ui), "添加文件成功！");
  Child<QTreeWidget>(window, "tvTB")->setCurrentItem(ItemAt(window, "TBS/SWBBF/GCLQD")->child(1));
  EXPECT_EQ(CurrentPage(window), QStringLiteral("tsGCLQD"));
  EXPECT_FALSE(viewer->isVisible());
  auto* notice = Child<QLabel>(window, "pnlGCLQDTips");
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), QStringLiteral("暂不支持浏览杭州市标准的工程量清单"));
  EXPECT_TRUE(notice->font().bold());
  EXPECT_EQ(notice->font().pixelSize(), 37);
  Screenshot(window, "bill-hangzhou");

  // Adding rebuilt the tree: its items are new.
  added = ItemAt(window, "TBS/SWBBF/GCLQD")->child(0);
  Child<QTreeWidget>(window, "tvTB")->setCurrentItem(added);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_FALSE(notice->isVisible());
  ASSERT_TRUE(Settled(*viewer));
  EXPECT_EQ(BillRow(*viewer, QStringLiteral("0-0-1")), tree->currentItem()) << "the tree keeps its focused row";
  EXPECT_EQ(VisibleTabs(*viewer), (QStringList{"tsGcxmfyhzb", "tsFBFXGCLQDB", "tsJSCSXMQDB", "tsZZCSXMQDB"}))
      << "showing the viewer again reads the focused row's tables";

  // The viewer belongs to the document.
  window.CloseDocument();
  EXPECT_EQ(window.findChild<TfrmQDView*>(), nullptr);
}

TEST_F(BillViewerTest, UnknownStandardGetsItsNotice) {
  ScriptedUserInterface ui;
  QWidget holder;
  auto* page = new TQDPage(ui, &holder);
  holder.show();
  const fs::path other = scratch / "other.xml";
  WriteFile(other, "<工程量清单/>");
  page->ShowQDFile(other);
  EXPECT_EQ(page->Viewer(), nullptr);
  EXPECT_EQ(Child<QLabel>(*page, "pnlGCLQDTips")->text(), QStringLiteral("工程量清单标准未知"));
  EXPECT_TRUE(ui.messages.empty());

  page->ShowQDFile(scratch / "gone.xml");
  EXPECT_EQ(LastText(ui), "文件<" + (scratch / "gone.xml").string() + ">不存在，请确认!");
}

TEST_F(BillViewerTest, LargeBillFillsItsGridsInBatchesWhileTheWindowAnswers) {
  const fs::path big = scratch / "big.xml";
  // TBM_LARGE_BILL_MB makes it bigger for a look by hand (50 for the size the viewer is built for).
  const char* megabytes = std::getenv("TBM_LARGE_BILL_MB");
  const std::uint64_t size = (megabytes && *megabytes ? std::strtoull(megabytes, nullptr, 10) : 12u) << 20;
  const std::uint64_t items = fixtures::WriteLargeBill(big, size);
  ScriptedUserInterface ui;
  TfrmQDView viewer(ui, nullptr);
  viewer.resize(1100, 700);
  viewer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));

  // The event loop's longest pause while the file is read and the grids fill.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  viewer.LoadQDFile(big);
  auto* tree = Child<QTreeWidget>(viewer, "tlBQNodes");
  ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 1; }, 30000));
  ASSERT_TRUE(Settled(viewer));

  TQDRowsModel* model = Model(viewer, "tlFBFXGCLQDB");
  int insertions = 0;
  QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
  clock.start();
  ticker.start(10);
  Click(tree, BillRow(viewer, QStringLiteral("0-0-0")));
  ASSERT_TRUE(Settled(viewer));
  ticker.stop();

  // The other three specialties hold two items each; the first one the rest, 200 to a title.
  const int bigItems = static_cast<int>(items) - 6;
  EXPECT_EQ(model->RowTotal(), bigItems * 5 + (bigItems + 199) / 200);
  EXPECT_GT(insertions, 10) << "rows arrive in batches";
  // Rows appended batch by batch still hang below their own parents.
  int misplaced = 0;
  for (int flat = 0; flat < model->RowTotal(); ++flat) {
    const QModelIndex index = model->IndexOfRow(flat);
    const QModelIndex parent = model->IndexOfRow(model->Row(flat).parent);
    misplaced += model->parent(index) != parent || model->index(index.row(), 0, parent) != index;
  }
  EXPECT_EQ(misplaced, 0);
  EXPECT_LT(longest, 1000) << "the window kept answering";
  Screenshot(viewer, "bill-large");

  // A click while a reading is under way replaces it: only the last row's tables remain.
  Click(tree, BillRow(viewer, QStringLiteral("0-0-0")));
  Click(tree, BillRow(viewer, QStringLiteral("0-1-1")));
  ASSERT_TRUE(Settled(viewer));
  EXPECT_EQ(Model(viewer, "tlFBFXGCLQDB")->RowTotal(), 2 * 5 + 1);
  EXPECT_FALSE(VisibleTabs(viewer).contains(QStringLiteral("tsQTXMQDB")));
}

TEST_F(BillViewerTest, ReadingFailuresAreToldAndTheWindowGoesOn) {
  ScriptedUserInterface ui;
  TfrmQDView viewer(ui, nullptr);
  viewer.show();
  auto* tree = Child<QTreeWidget>(viewer, "tlBQNodes");

  // The totals part names a second unit that the data part lacks.
  const std::string zj = MinimalZhejiang();
  const fs::path extraUnit = scratch / "extra-unit.xml";
  WriteFile(
      extraUnit,
      Replaced(
          zj, "    </整体工程信息表>",
          "      <单位工程信息表 单位工程名称=\"食堂\"><专业工程信息表 专业工程名称=\"建筑工程\"/></单位工程信息表>\n"
          "    </整体工程信息表>"));
  viewer.LoadQDFile(extraUnit);
  ASSERT_TRUE(WaitFor([&] { return BillRow(viewer, QStringLiteral("0-1-0")) != nullptr; }));
  ASSERT_TRUE(Settled(viewer));
  Click(tree, BillRow(viewer, QStringLiteral("0-1-0")));
  ASSERT_TRUE(Settled(viewer));
  EXPECT_EQ(LastCaption(ui), "错误");
  EXPECT_NE(LastText(ui).find("列表索引越界"), std::string::npos) << LastText(ui);
  EXPECT_TRUE(VisibleTabs(viewer).isEmpty());

  // A file cut short inside its data part: the tree is there, the project row's reading fails.
  const fs::path cut = scratch / "cut.xml";
  WriteFile(cut, zj.substr(0, zj.find("    <单位工程列表")));
  viewer.LoadQDFile(cut);
  ASSERT_TRUE(
      WaitFor([&] { return tree->topLevelItemCount() == 1 && LastText(ui).find("cut.xml") != std::string::npos; }));
  EXPECT_EQ(LastText(ui), "装载XML文件<" + cut.string() + ">出错!\r\n第8行\r\n文件不完整：结点'项目数据信息'没有结束");
  EXPECT_EQ(LastCaption(ui), "提示");

  // A file cut short after everything the project row shows: its pages are there, and so is
  // the message.
  const std::string threeUnits = ReadFile(kThreeUnits);
  const fs::path cutEnd = scratch / "cut-end.xml";
  WriteFile(cutEnd, threeUnits.substr(0, threeUnits.rfind("</")));
  viewer.LoadQDFile(cutEnd);
  ASSERT_TRUE(WaitFor([&] { return LastText(ui).find("cut-end.xml") != std::string::npos; }, 30000));
  EXPECT_EQ(LastText(ui).rfind("装载XML文件<" + cutEnd.string() + ">出错!\r\n第", 0), 0u) << LastText(ui);
  EXPECT_EQ(VisibleTabs(viewer), (QStringList{"tsJsxmxxb", "tsJsxmzbxxb", "tsJsxmtbbjxxb", "tsXmzjxxb", "tsRcjhzb"}));
  EXPECT_EQ(Child<QWidget>(viewer, "tsJsxmxxb")->findChild<QLineEdit*>(QStringLiteral("项目编号"))->text(),
            QStringLiteral("LP2026-0317-SG01"));

  // A crafted bill nests its other items 100,000 deep: each reading that meets the nesting
  // stops at the limit with the reason, keeps what it read before, and the window goes on.
  const fs::path deep = scratch / "deep.xml";
  WriteFile(deep, DeeplyNestedBill(100000));
  const std::string tooDeep = "装载XML文件<" + deep.string() + ">出错!\r\n第265行\r\n元素嵌套超过256层";
  const std::size_t before = ui.messages.size();
  viewer.LoadQDFile(deep);
  ASSERT_TRUE(WaitFor([&] { return ui.messages.size() == before + 1; }, 30000));
  EXPECT_EQ(LastText(ui), tooDeep) << "the project row reads on into the data part";
  EXPECT_TRUE(VisibleTabs(viewer).contains(QStringLiteral("tsJsxmxxb")));
  Click(tree, BillRow(viewer, QStringLiteral("0-0-0")));
  ASSERT_TRUE(WaitFor([&] { return ui.messages.size() == before + 2; }, 30000));
  EXPECT_EQ(LastText(ui), tooDeep);
  EXPECT_EQ(LastCaption(ui), "提示");
  EXPECT_EQ(VisibleTabs(viewer),
            (QStringList{"tsGcxmfyhzb", "tsFBFXGCLQDB", "tsJSCSXMQDB", "tsZZCSXMQDB", "tsQTXMQDB"}));
  Click(tree, BillRow(viewer, QStringLiteral("0")));
  ASSERT_TRUE(Settled(viewer));
  EXPECT_TRUE(VisibleTabs(viewer).contains(QStringLiteral("tsJsxmxxb")));
}

TEST_F(BillViewerTest, GridsTellTheirViewsExactlyWhatArrived) {
  const fs::path bill = scratch / "bill.xml";
  fixtures::WriteLargeBill(bill, 1u << 20);
  ScriptedUserInterface ui;
  TfrmQDView viewer(ui, nullptr);
  // Qt's own checker follows every insertion and reset the item grid announces.
  QAbstractItemModelTester tester(Model(viewer, "tlFBFXGCLQDB"), QAbstractItemModelTester::FailureReportingMode::Fatal);
  viewer.show();
  viewer.LoadQDFile(bill);
  auto* tree = Child<QTreeWidget>(viewer, "tlBQNodes");
  ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 1; }, 30000));
  ASSERT_TRUE(Settled(viewer));
  tree->setCurrentItem(BillRow(viewer, QStringLiteral("0-0-0")));
  viewer.ShowQDNode();
  ASSERT_TRUE(Settled(viewer));
  EXPECT_GT(Model(viewer, "tlFBFXGCLQDB")->RowTotal(), 3 * static_cast<int>(TfrmQDView::kBatchRows));
}

}  // namespace
}  // namespace tbm
