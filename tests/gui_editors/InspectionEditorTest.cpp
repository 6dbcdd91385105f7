// The inspection list editor on its own: the sample tender's list, read-only in money green
// or priced from the keyboard, and the question when it closes with unsaved prices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "fixtures/SampleTender.h"
#include "gui/QtText.h"
#include "gui/editors/TfrmJJCQDBJ.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "support/WidgetLookup.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::Child;

// The background colour of the tender's read-only list. Grabbed pixels are compared to it with
// exact QColor equality, so the form must paint precisely these RGB values.
const QColor kMoneyGreen(192, 220, 192);

// The grid row with this 名称, anywhere in the tree.
QTreeWidgetItem* RowNamed(QTreeWidget& grid, const char* name) {
  // MatchRecursive searches rows at every depth, matching only in the name column. MatchExactly
  // means a name that is a prefix of a longer one does not match. If several rows share a name,
  // the first is returned.
  const auto found = grid.findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive, kColName);
  // On a miss, the failure is recorded with the row's name and nullptr is returned, so callers can
  // stop with their own ASSERT.
  EXPECT_FALSE(found.isEmpty()) << name;
  return found.isEmpty() ? nullptr : found.first();
}

// The cell editor open in the grid, if any.
QLineEdit* OpenEditor(QTreeWidget& grid) {
  // Cell editors live as children of the viewport. Only a visible QLineEdit counts as open, so an
  // editor that was created but is hidden does not count.
  for (QLineEdit* editor : grid.viewport()->findChildren<QLineEdit*>())
    if (editor->isVisible()) return editor;
  return nullptr;
}

// The colour near the right edge of a cell, clear of its text.
QColor PixelIn(QTreeWidget& grid, QTreeWidgetItem* item, int column) {
  const QImage image = grid.viewport()->grab().toImage();
  // The point is 4 pixels inside the column's right edge, in viewport coordinates. For example, a
  // section at 600 with width 100 gives x = 696. The checked remark column is left-aligned, so
  // this spot shows only the background.
  const int x = grid.header()->sectionViewportPosition(column) + grid.header()->sectionSize(column) - 4;
  // The row's vertical centre keeps the sample inside the cell and away from the grid lines
  // between rows.
  return image.pixelColor(x, grid.visualItemRect(item).center().y());
}

// Before each test, the sample quotation is written as TBJJCQD.xml in a fresh scratch folder, so
// every test starts from the same unmodified list. The form reports through the scripted UI, which
// records each message and answers questions from its answers list.
class InspectionEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::NewScratchFolder();
    file = dir / "TBJJCQD.xml";
    test::WriteFile(file, fixtures::SampleQuotationXml());
    // The fixed size keeps the columns laid out the same way for the pixel sampling and cell
    // clicks.
    form.resize(1100, 700);
  }
  void Show() {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  QTreeWidget& Grid(const char* name) { return *Child<QTreeWidget>(form, name); }
  // Replaces the text of a cell editor, then ends the entry with the key (none: still typing).
  static void Enter(QLineEdit* editor, const char* text, Qt::Key key = Qt::Key_Return) {
    ASSERT_NE(editor, nullptr);
    // Selecting everything first makes the typed text replace the cell's value. Without it, typing
    // "12.5" after "0.0" could give "0.012.5".
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromUtf8(text));
    // Qt::Key_unknown sends no key, so the editor stays open with the entry unconfirmed.
    if (key != Qt::Key_unknown) QTest::keyClick(editor, key);
  }
  // Starts typing in a cell the way a click does.
  QLineEdit* ClickCell(QTreeWidget& grid, QTreeWidgetItem* item, int column) {
    // Making a cell current is what opens its editor in this form. A nullptr result therefore
    // means the cell refused editing.
    grid.setCurrentItem(item, column);
    return OpenEditor(grid);
  }

  fs::path dir, file;
  ScriptedUserInterface ui;
  // Because ui is declared before form, it is constructed first and outlives the form that holds
  // it.
  TfrmJJCQDBJ form{ui};
};

TEST_F(InspectionEditorTest, TheTendersListIsReadOnlyAndMoneyGreen) {
  // true opens the tender's read-only list, and the title suffix is appended to the form's base
  // title.
  form.Open(file, true, "（招标）");
  Show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("检（监）测清单及报价管理（招标）"));
  auto* title = Child<QLabel>(form, "lblTitle");
  EXPECT_EQ(title->text(), form.windowTitle());
  EXPECT_EQ(title->font().pixelSize(), 24);
  EXPECT_TRUE(title->font().bold());
  EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);
  // Without editing there is nothing to save, so the button is hidden.
  EXPECT_TRUE(Child<QPushButton>(form, "btnSave")->isHidden());

  for (const char* name : {"tvJC1", "tvJC2"}) {
    QTreeWidget& grid = Grid(name);
    // Each grid's tab is made current so the grid is laid out and visible before its viewport is
    // grabbed.
    Child<QTabWidget>(form, "pcJJCQD")->setCurrentWidget(grid.parentWidget());
    // Clearing the selection keeps the highlight colour out of the sampled pixels.
    grid.clearSelection();
    QTreeWidgetItem* first = grid.topLevelItem(0);
    ASSERT_NE(first, nullptr) << name;
    // Every cell and the empty space below the rows.
    EXPECT_EQ(PixelIn(grid, first->child(0), kColRemark), kMoneyGreen) << name;
    const QImage image = grid.viewport()->grab().toImage();
    EXPECT_EQ(image.pixelColor(5, image.height() - 5), kMoneyGreen) << name;
    // Nothing opens an editor, not even a priced line's unit price.
    for (int column : {kColUnitPrice, kColTotal}) {
      // Both routes are tried: making the cell current, then F2 followed by typing.
      EXPECT_EQ(ClickCell(grid, first->child(0), column), nullptr) << name << " " << column;
      grid.setCurrentItem(first->child(0), column);
      QTest::keyClick(grid.viewport(), Qt::Key_F2);
      QTest::keyClicks(grid.viewport(), "5");
      EXPECT_EQ(OpenEditor(grid), nullptr);
    }
  }
  EXPECT_FALSE(form.Modified());
}

TEST_F(InspectionEditorTest, PagesBoxesAndColumnsOfBothTables) {
  // false opens the bid side, where prices can be typed. No Show is needed because only texts and
  // alignment are read.
  form.Open(file, false, "（投标）");
  auto* pages = Child<QTabWidget>(form, "pcJJCQD");
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->tabText(0), QStringLiteral("检测信息"));
  EXPECT_EQ(pages->tabText(1), QStringLiteral("监测信息"));
  EXPECT_EQ(pages->widget(0)->objectName(), QStringLiteral("tsJC1"));
  EXPECT_EQ(pages->widget(1)->objectName(), QStringLiteral("tsJC2"));
  // The table total and date boxes are filled by the form, so they stay read-only even in the bid.
  for (const char* box : {"edtJC1HJ", "edtJC1TBRQ", "edtJC2HJ", "edtJC2TBRQ"})
    EXPECT_TRUE(Child<QLineEdit>(form, box)->isReadOnly()) << box;
  EXPECT_FALSE(Child<QPushButton>(form, "btnSave")->isHidden());

  struct Case {
    const char* grid;
    QStringList headers;
    int firstRight;
    const char* name;  // a priced line
    QStringList cells;
  };
  // In the sample, every priced line starts at "0.0" for both unit price and total.
  const Case cases[] = {
      {"tvJC1",
       {"序号", "名称", "设计数量", "检测数量", "检测频率(%)", "单价（元）", "合价（元）", "备注"},
       2,
       "单桩竖向抗压静载试验",
       {"1", "单桩竖向抗压静载试验", "286", "3", "1", "0.0", "0.0", "最大加载量5200kN"}},
      {"tvJC2",
       {"序号", "名称", "单位", "数量", "观测次数", "单价（元）", "合价（元）", "备注"},
       3,
       "深层水平位移",
       {"2", "深层水平位移", "孔", "8", "86", "0.0", "0.0", "测斜管深18m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    QTreeWidget& grid = Grid(c.grid);
    QStringList headers;
    for (int i = 0; i < grid.columnCount(); ++i) headers << grid.headerItem()->text(i);
    EXPECT_EQ(headers, c.headers);
    QTreeWidgetItem* line = RowNamed(grid, c.name);
    ASSERT_NE(line, nullptr);
    QStringList cells;
    for (int i = 0; i < grid.columnCount(); ++i) cells << line->text(i);
    EXPECT_EQ(cells, c.cells);
    for (int column = 0; column < kInspectionColumnCount; ++column) {
      // Only columns from firstRight through the total are right-aligned. tvJC2 starts one column
      // later because its column 2 holds a unit text such as 孔, not a number.
      const bool right = column >= c.firstRight && column <= kColTotal;
      EXPECT_EQ(bool(line->textAlignment(column) & Qt::AlignRight), right) << column;
    }
    // Nested like the list, everything unfolded.
    EXPECT_TRUE(line->parent() && line->parent()->isExpanded());
  }
}

TEST_F(InspectionEditorTest, PricesAreTypedDownTheUnitPriceColumnWithEnterAndTab) {
  form.Open(file, false, "（投标）");
  Show();
  QSignalSpy edited(&form, &TfrmJJCQDBJ::Edited);
  QTreeWidget& grid = Grid("tvJC1");
  QTreeWidgetItem* staticLoad = RowNamed(grid, "单桩竖向抗压静载试验");
  // The total is 12.5 × 3 = 37.5. This uses the inspection quantity 3, not the design quantity
  // 286.
  Enter(ClickCell(grid, staticLoad, kColUnitPrice), "12.5");

  EXPECT_EQ(staticLoad->text(kColUnitPrice), QStringLiteral("12.5"));
  EXPECT_EQ(staticLoad->text(kColTotal), QStringLiteral("37.5"));
  // The group total sums its lines, and this group has only one priced line so far.
  EXPECT_EQ(staticLoad->parent()->text(kColTotal), QStringLiteral("37.5"));
  EXPECT_EQ(Child<QLineEdit>(form, "edtJC1HJ")->text(), QStringLiteral("37.5"));
  // A confirmed price fills in the table's date box.
  EXPECT_FALSE(Child<QLineEdit>(form, "edtJC1TBRQ")->text().isEmpty());
  EXPECT_TRUE(form.Modified());
  EXPECT_EQ(edited.count(), 1);

  // Enter went on to the next line's unit price; Tab from the group's last line skips the
  // groups below to the next priced line.
  QTreeWidgetItem* lowStrain = RowNamed(grid, "低应变法桩身完整性检测");
  EXPECT_EQ(grid.currentItem(), lowStrain);
  EXPECT_EQ(grid.currentColumn(), kColUnitPrice);
  Enter(OpenEditor(grid), "2", Qt::Key_Tab);
  // 2 × 86 = 172, so the low-strain line's quantity is 86.
  EXPECT_EQ(lowStrain->text(kColTotal), QStringLiteral("172"));
  EXPECT_EQ(grid.currentItem(), RowNamed(grid, "钻芯法桩身质量检测"));
  ASSERT_NE(OpenEditor(grid), nullptr);
  // Tab over an unchanged value raises no Edited signal, which is why the count is still 2 below.
  QTest::keyClick(OpenEditor(grid), Qt::Key_Tab);  // unchanged: just moves on
  EXPECT_EQ(grid.currentItem(), RowNamed(grid, "回弹法混凝土抗压强度检测"));
  QTest::keyClick(OpenEditor(grid), Qt::Key_Backtab);
  EXPECT_EQ(grid.currentItem(), RowNamed(grid, "钻芯法桩身质量检测"));
  EXPECT_EQ(edited.count(), 2);
  EXPECT_TRUE(ui.messages.empty());

  // A group's cells and a line's other cells open no editor.
  QTest::keyClick(OpenEditor(grid), Qt::Key_Escape);
  EXPECT_EQ(ClickCell(grid, staticLoad->parent(), kColTotal), nullptr);
  EXPECT_EQ(ClickCell(grid, staticLoad, kColQuantity), nullptr);
  // The line total is open to typing as well.
  Enter(ClickCell(grid, staticLoad, kColTotal), "40");
  EXPECT_EQ(staticLoad->text(kColTotal), QStringLiteral("40"));
  EXPECT_EQ(Child<QLineEdit>(form, "edtJC1HJ")->text(), QStringLiteral("212"));
}

TEST_F(InspectionEditorTest, ARefusedPriceIsToldAndTheCellOpensAgain) {
  form.Open(file, false, "（投标）");
  Show();
  QTreeWidget& grid = Grid("tvJC1");
  QTreeWidgetItem* line = RowNamed(grid, "单桩竖向抗压静载试验");
  // A negative price is refused. A message is shown, the cell keeps "0.0", nothing counts as
  // modified and the editor opens again on the same cell.
  Enter(ClickCell(grid, line, kColUnitPrice), "-1");

  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "请输入正确的单价！");
  EXPECT_EQ(ui.messages[0].caption, "提示");
  EXPECT_EQ(line->text(kColUnitPrice), QStringLiteral("0.0"));
  EXPECT_FALSE(form.Modified());
  EXPECT_EQ(grid.currentItem(), line);
  EXPECT_NE(OpenEditor(grid), nullptr);
}

TEST_F(InspectionEditorTest, ATotalThatWouldOverflowItsGroupIsRefusedAndTheSavedListStays) {
  form.Open(file, false, "（投标）");
  Show();
  QTreeWidget& grid = Grid("tvJC1");
  QTreeWidgetItem* first = RowNamed(grid, "单桩竖向抗压静载试验");
  QTreeWidgetItem* second = RowNamed(grid, "低应变法桩身完整性检测");
  // 1.7e308 is just below the largest double (about 1.797e308), so on its own it is accepted.
  Enter(ClickCell(grid, first, kColTotal), "1.7e308");
  // Saving here captures the file and clears the modified state before the refused entry.
  ASSERT_TRUE(form.Save());
  const std::string saved = test::ReadFile(file);

  // A second 1.7e308 would bring the group sum to about 3.4e308, beyond double range, so this
  // total is refused.
  Enter(ClickCell(grid, second, kColTotal), "1.7e308");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "请输入正确的合价！");
  EXPECT_EQ(second->text(kColTotal), QStringLiteral("0.0"));
  // A total this large is shown in exponent form.
  EXPECT_EQ(first->parent()->text(kColTotal), QStringLiteral("1.70000E308"));
  EXPECT_EQ(Child<QLineEdit>(form, "edtJC1HJ")->text(), QStringLiteral("1.70000E308"));
  EXPECT_FALSE(form.Modified());
  EXPECT_EQ(grid.currentItem(), second);  // open again for the correction
  ASSERT_NE(OpenEditor(grid), nullptr);
  QTest::keyClick(OpenEditor(grid), Qt::Key_Escape);

  // Since nothing is unsaved, closing asks nothing and the file stays as saved.
  EXPECT_TRUE(form.close());
  EXPECT_EQ(ui.messages.size(), 1u);  // nothing unsaved: no question
  EXPECT_EQ(test::ReadFile(file), saved);
}

TEST_F(InspectionEditorTest, AQuantityThatIsNoNumberIsMarked) {
  std::string xml = fixtures::SampleQuotationXml();
  // This replaces the 6 characters of SL="8" at its first occurrence, the deep horizontal
  // displacement line, with a quantity that is not a number.
  xml.replace(xml.find("SL=\"8\""), 6, "SL=\"八\"");
  test::WriteFile(file, xml);
  form.Open(file, false, "（投标）");
  QTreeWidget& grid = Grid("tvJC2");
  QTreeWidgetItem* marked = RowNamed(grid, "深层水平位移");
  EXPECT_EQ(marked->toolTip(kColQuantity), QStringLiteral("数量不是数字"));
  // A numeric quantity carries no tooltip.
  EXPECT_TRUE(RowNamed(grid, "地下水位")->toolTip(kColQuantity).isEmpty());
}

TEST_F(InspectionEditorTest, SavingWritesTheListAndTellsTheMainWindow) {
  form.Open(file, false, "（投标）");
  Show();
  QSignalSpy saved(&form, &TfrmJJCQDBJ::Saved);
  // The monitoring tab is made current so tvJC2 is visible for the cell click.
  Child<QTabWidget>(form, "pcJJCQD")->setCurrentIndex(1);
  QTreeWidget& grid = Grid("tvJC2");
  Enter(ClickCell(grid, RowNamed(grid, "地下水位"), kColUnitPrice), "300", Qt::Key_unknown);
  // Still typing: the button takes the entry along.
  QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
  EXPECT_EQ(saved.count(), 1);
  EXPECT_FALSE(form.Modified());
  const std::string written = test::ReadFile(file);
  // 300 × 6 = 1800: the unconfirmed entry was committed by the button and multiplied by the line's
  // quantity 6.
  EXPECT_NE(written.find(R"(JC2MC="地下水位" DW="孔" SL="6" GCCS="86" DJ="300" HJ="1800")"), std::string::npos)
      << written;
  // After a priced edit, the written TBRQ attribute is not empty.
  EXPECT_EQ(written.find("QVRDZPBBJGL TBRQ=\"\""), std::string::npos);
}

TEST_F(InspectionEditorTest, ClosingWithUnsavedPricesAsksAndSavesOnYes) {
  struct Case {
    MsgResult answer;
    bool saved;
  };
  // No runs first, then Yes. Each case rewrites the sample file, so each starts from the same
  // content.
  for (const Case& c : {Case{MsgResult::No, false}, Case{MsgResult::Yes, true}}) {
    SCOPED_TRACE(c.saved ? "Yes" : "No");
    test::WriteFile(file, fixtures::SampleQuotationXml());
    const std::string before = test::ReadFile(file);
    // Each case uses its own local editor with the shared ui, so one case's state is not carried
    // into the next.
    TfrmJJCQDBJ editor(ui);
    editor.Open(file, false, "（投标）");
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QSignalSpy saved(&editor, &TfrmJJCQDBJ::Saved);
    auto& grid = *Child<QTreeWidget>(editor, "tvJC1");
    grid.setCurrentItem(RowNamed(grid, "钢筋保护层厚度检测"), kColUnitPrice);
    // The answer Yes should save 45 × 64 = 2880, so this line's quantity is 64.
    Enter(OpenEditor(grid), "45", Qt::Key_unknown);  // not yet confirmed: closing takes it along

    ui.messages.clear();
    // Exactly one queued answer is given to the close question.
    ui.answers = {c.answer};
    // Closing proceeds after either answer: Yes saves first, No discards the change.
    EXPECT_TRUE(editor.close());
    ASSERT_EQ(ui.messages.size(), 1u);
    // The question's two lines are joined by "\r\n".
    EXPECT_EQ(ui.messages[0].text, "数据已修改，是否保存？\r\n是则保存后退出，否则不保存退出。");
    EXPECT_EQ(ui.messages[0].caption, "检（监）测清单及报价管理（投标）");
    EXPECT_EQ(ui.messages[0].flags.icon, MsgIcon::Question);
    EXPECT_EQ(ui.messages[0].flags.buttons, MsgButtons::YesNo);
    EXPECT_EQ(saved.count(), c.saved ? 1 : 0);
    const std::string after = test::ReadFile(file);
    if (c.saved) EXPECT_NE(after.find(R"(DJ="45" HJ="2880")"), std::string::npos) << after;
    else EXPECT_EQ(after, before);
  }

  // Nothing unsaved: no question.
  TfrmJJCQDBJ clean(ui);
  // This editor is never shown or edited, so closing it must not ask anything.
  clean.Open(file, false, "（投标）");
  ui.messages.clear();
  EXPECT_TRUE(clean.close());
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(InspectionEditorTest, AFailedSaveOnClosingKeepsTheEditorAndItsPrices) {
  form.Open(file, false, "（投标）");
  Show();
  const std::string before = test::ReadFile(file);
  QTreeWidget& grid = Grid("tvJC1");
  // 80 × 9 = 720, so this line's quantity is 9, and the price is confirmed before saving is
  // blocked.
  Enter(ClickCell(grid, RowNamed(grid, "后置埋件拉拔试验"), kColUnitPrice), "80");
  // While blocked, writing the file fails, and the error message is expected to name the file.
  test::SaveBlocker blocked(file);

  ui.answers = {MsgResult::Yes};
  // When the save fails after Yes, the close is refused and the window stays open.
  EXPECT_FALSE(form.close());
  // Two messages are expected: the question first, then the error.
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].flags.icon, MsgIcon::Error);
  EXPECT_NE(ui.messages[1].text.find("TBJJCQD.xml"), std::string::npos);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.Modified());
  blocked.Lift();
  // After lifting the block, the file still holds the content from before the edit.
  EXPECT_EQ(test::ReadFile(file), before);
  // The typed price survives the failed save, so the line total stays at 720.
  EXPECT_EQ(RowNamed(grid, "后置埋件拉拔试验")->text(kColTotal), QStringLiteral("720"));
}

}  // namespace
}  // namespace tbm
