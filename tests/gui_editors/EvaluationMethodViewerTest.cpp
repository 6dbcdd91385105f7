// The read-only evaluation method viewer, filled from the sample tender's pbbf.xml and from
// small method files that show one rule each.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "editors/EvaluationMethod.h"
#include "fixtures/SampleTender.h"
#include "gui/QtText.h"
#include "gui/editors/TfrmPBSZ.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "support/WidgetLookup.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::WriteFile;

// This is the background colour of caption rows in the standards tree.
const QColor kTeal(0, 128, 128);

// Every item of the tree, depth first.
std::vector<QTreeWidgetItem*> AllItems(const QTreeWidget& tree) {
  // Preorder walk, so a parent is listed before its children.
  std::vector<QTreeWidgetItem*> items;
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
    items.push_back(item);
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
  };
  for (int i = 0; i < tree.topLevelItemCount(); ++i) walk(tree.topLevelItem(i));
  return items;
}

std::vector<std::string> Cells(const QTreeWidgetItem& item, int count) {
  std::vector<std::string> cells;
  for (int i = 0; i < count; ++i) cells.push_back(StdStr(item.text(i)));
  return cells;
}

// Header captions of every column, the hidden marker column included.
std::vector<std::string> HeaderCaptions(const QTreeWidget& tree) {
  return Cells(*tree.headerItem(), tree.columnCount());
}

// The trees carry one extra trailing column with an empty caption, which holds the header marker.
std::vector<std::string> WithMarker(std::vector<std::string> columns) {
  columns.push_back("");
  return columns;
}

// Searches every level for an exact match on column 0 text. The test fails unless exactly one item
// matches.
QTreeWidgetItem* Find(const QTreeWidget& tree, const char* text) {
  const auto found = tree.findItems(QString::fromUtf8(text), Qt::MatchExactly | Qt::MatchRecursive);
  EXPECT_EQ(found.size(), 1) << text;
  return found.isEmpty() ? nullptr : found.first();
}

// Builds a method list whose CUR names the current method, wrapping the given PBBF elements.
std::string Pbbf(const std::string& cur, const std::string& methods) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PBBFLB CUR=\"" + cur + "\">" + methods + "</PBBFLB>";
}

class EvaluationMethodViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::NewScratchFolder(); }

  // The same file path is overwritten on each call, then shown again in the same viewer.
  void Show(const std::string& xml) {
    WriteFile(dir / "pbbf.xml", xml);
    viewer.ShowEvaluationMethod(dir / "pbbf.xml", ui);
  }

  // True when nothing of a method is shown on any page (the method list aside).
  void ExpectNothingShown() {
    EXPECT_TRUE(Child<QWidget>(viewer, "pnlPBBF")->isHidden());
    for (const char* name : {"edtCODE", "edtNAME", "edtZBLX", "edtSSJG", "edtKBCSCODE", "edtKBCSNAME"})
      EXPECT_EQ(Child<QLineEdit>(viewer, name)->text(), QString()) << name;
    for (const char* name : {"tvPBBZ", "tvRWFF", "lvKBCS"})
      EXPECT_EQ(Child<QTreeWidget>(viewer, name)->topLevelItemCount(), 0) << name;
    EXPECT_EQ(Child<QPlainTextEdit>(viewer, "mmoKBCSTEXT")->toPlainText(), QString());
    for (const char* name : {"chkZGSC", "chkSWB", "chkJSB", "chkZXB", "chkQT"})
      EXPECT_FALSE(Child<QCheckBox>(viewer, name)->isChecked()) << name;
  }

  fs::path dir;
  ScriptedUserInterface ui;
  // A parentless viewer that lives as long as the fixture.
  TfrmPBSZ viewer{nullptr};
};

TEST_F(EvaluationMethodViewerTest, ThreePagesWithTheirCaptions) {
  auto* pages = Child<QTabWidget>(viewer, "pcPBSZ");
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->tabText(0), QStringLiteral("评标办法"));
  EXPECT_EQ(pages->tabText(1), QStringLiteral("入围方法"));
  EXPECT_EQ(pages->tabText(2), QStringLiteral("开标参数"));
}

TEST_F(EvaluationMethodViewerTest, MethodPageShowsTheCurrentMethodReadOnly) {
  struct Case {
    const char* cur;
    int selected;
    const char* code;
    const char* name;
    const char* tenderType;
    const char* organisation;
    std::vector<bool> steps;  // 资格审查, 商务标, 技术标, 资信标, 其他
  };
  // PBBF01 sits at combo index 0 and PBBF02 at index 1, so CUR decides the selection. The step
  // flags follow the order of the check boxes.
  const std::vector<Case> cases = {
      {"PBBF01", 0, "PBBF01", "综合评估法（施工总承包）", "施工", "交易中心", {true, true, true, true, false}},
      {"PBBF02", 1, "PBBF02", "经评审的最低投标价法", "总价评标", "企业", {true, true, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cur);
    Show(fixtures::SamplePbbfXml(c.cur));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(Child<QWidget>(viewer, "pnlPBBF")->isHidden());
    EXPECT_FALSE(Child<QWidget>(viewer, "pnlPBLC")->isHidden());

    auto* methods = Child<QComboBox>(viewer, "cbbPBBF");
    ASSERT_EQ(methods->count(), 2);
    EXPECT_EQ(methods->itemText(0), QStringLiteral("综合评估法（施工总承包）"));
    EXPECT_EQ(methods->itemText(1), QStringLiteral("经评审的最低投标价法"));
    EXPECT_EQ(methods->currentIndex(), c.selected);
    // The item data holds the method code, which must equal CUR.
    EXPECT_EQ(methods->currentData().toString(), QString::fromUtf8(c.code));
    EXPECT_FALSE(methods->isEnabled());

    const std::pair<const char*, const char*> fields[] = {
        {"edtCODE", c.code}, {"edtNAME", c.name}, {"edtZBLX", c.tenderType}, {"edtSSJG", c.organisation}};
    for (const auto& [name, text] : fields) {
      auto* edit = Child<QLineEdit>(viewer, name);
      EXPECT_EQ(edit->text(), QString::fromUtf8(text)) << name;
      EXPECT_TRUE(edit->isReadOnly()) << name;
    }
    const char* boxes[] = {"chkZGSC", "chkSWB", "chkJSB", "chkZXB", "chkQT"};
    const char* captions[] = {"资格审查", "商务标", "技术标", "资信标", "其他"};
    for (int i = 0; i < 5; ++i) {
      auto* box = Child<QCheckBox>(viewer, boxes[i]);
      EXPECT_EQ(box->text(), QString::fromUtf8(captions[i]));
      EXPECT_EQ(box->isChecked(), c.steps[i]) << boxes[i];
      EXPECT_FALSE(box->isEnabled()) << boxes[i];
    }
  }
}

TEST_F(EvaluationMethodViewerTest, StandardsTreeOfTheSample) {
  Show(fixtures::SamplePbbfXml());
  auto* tree = Child<QTreeWidget>(viewer, "tvPBBZ");
  // The last column is the marker column, hidden from view.
  const int marker = tree->columnCount() - 1;
  EXPECT_EQ(HeaderCaptions(*tree), WithMarker(EvaluationMethodView::StandardColumns()));
  EXPECT_TRUE(tree->isColumnHidden(marker));
  EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);

  std::vector<std::string> standards;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) standards.push_back(StdStr(tree->topLevelItem(i)->text(0)));
  EXPECT_EQ(standards,
            (std::vector<std::string>{"资格审查标准", "商务标评审标准", "技术标评审标准", "资信标评审标准"}));

  // Subjects and factors with children get a caption row first; the sample has four of each.
  int subjectHeaders = 0, factorHeaders = 0;
  for (QTreeWidgetItem* item : AllItems(*tree)) {
    // A caption row is recognised by kHeaderMarker in the hidden column, not by its visible text.
    const bool header = item->text(marker) == QLatin1String(TfrmPBSZ::kHeaderMarker);
    if (item->childCount() > 0) {
      EXPECT_TRUE(item->isExpanded()) << StdStr(item->text(0));
    }
    for (int column = 0; column < tree->columnCount(); ++column) {
      if (header) {
        EXPECT_EQ(item->background(column).color(), kTeal) << StdStr(item->text(0)) << " column " << column;
        EXPECT_EQ(item->foreground(column).color(), QColor(Qt::white));
      } else {
        EXPECT_EQ(item->background(column).style(), Qt::NoBrush) << StdStr(item->text(0));
      }
    }
    if (!header) continue;
    ASSERT_NE(item->parent(), nullptr);
    EXPECT_EQ(item->parent()->child(0), item) << "a caption row comes first";
    EXPECT_EQ(item->childCount(), 0);
    // Three steps up reaching nullptr means standard, subject, caption, so this is a subject
    // caption. A deeper caption belongs to a factor.
    if (item->parent()->parent()->parent() == nullptr) {
      ++subjectHeaders;
      EXPECT_EQ(Cells(*item, 7),
                (std::vector<std::string>{"名称", "代码", "是否允许删除", "是否评审", "最小值", "最大值", "内容"}));
    } else {
      ++factorHeaders;
      EXPECT_EQ(Cells(*item, 4), (std::vector<std::string>{"代码", "参数", "值", "标题"}));
    }
  }
  EXPECT_EQ(subjectHeaders, 4);
  EXPECT_EQ(factorHeaders, 4);

  // A subject without factors has no caption row.
  QTreeWidgetItem* plain = Find(*tree, "清单报价合理性");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->childCount(), 0);
  EXPECT_EQ(Cells(*plain, 11),
            (std::vector<std::string>{"清单报价合理性", "SWB02", "", "0", "0", "核查", "", "", "0", "0", ""}));

  QTreeWidgetItem* factor = Find(*tree, "投标报价得分");
  ASSERT_NE(factor, nullptr);
  EXPECT_EQ(Cells(*factor, 7),
            (std::vector<std::string>{"投标报价得分", "SWB0101", "1", "1", "0", "60",
                                      "评标基准价=有效投标报价的算术平均值×(1-K)；等于基准价得满分"}));
  // Four children: the caption row at index 0, then three parameters, so child 1 is the first
  // parameter.
  ASSERT_EQ(factor->childCount(), 4);
  EXPECT_EQ(Cells(*factor->child(1), 4),
            (std::vector<std::string>{"K", "下浮系数K", "2%", "开标时在1%～3%之间随机抽取"}));
}

TEST_F(EvaluationMethodViewerTest, ShortlistingTreeKeepsItsHeaderRowsUncoloured) {
  Show(fixtures::SamplePbbfXml());
  auto* tree = Child<QTreeWidget>(viewer, "tvRWFF");
  const int marker = tree->columnCount() - 1;
  EXPECT_EQ(HeaderCaptions(*tree), WithMarker(EvaluationMethodView::ShortlistColumns()));
  EXPECT_TRUE(tree->isColumnHidden(marker));

  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* first = tree->topLevelItem(0);
  EXPECT_EQ(Cells(*first, 4), (std::vector<std::string>{"RWFF01", "合理低价入围法", "1",
                                                        "有效投标人达到启动家数时，按投标报价由低到高排序取入围家数"}));
  EXPECT_TRUE(first->isExpanded());
  ASSERT_EQ(first->childCount(), 3);
  // Here the caption row still carries the marker but keeps no background, unlike in the standards
  // tree.
  QTreeWidgetItem* header = first->child(0);
  EXPECT_EQ(Cells(*header, 4), (std::vector<std::string>{"代码", "参数", "值", "内容"}));
  EXPECT_EQ(header->text(marker), QLatin1String(TfrmPBSZ::kHeaderMarker));
  for (int column = 0; column < tree->columnCount(); ++column)
    EXPECT_EQ(header->background(column).style(), Qt::NoBrush);
  EXPECT_EQ(Cells(*first->child(2), 4),
            (std::vector<std::string>{"QDJS", "启动家数", "20", "有效投标人达到该数量时启用入围"}));
  EXPECT_EQ(first->child(2)->text(marker), QString());
  // A method without parameters gets no caption row at all.
  EXPECT_EQ(tree->topLevelItem(1)->childCount(), 0);
}

TEST_F(EvaluationMethodViewerTest, OpeningPageShowsRealLineBreaks) {
  // TEXT holds a literal backslash-r backslash-n sequence, escaped once for C++. The memo must
  // turn it into a real break, giving two blocks.
  Show(Pbbf("A",
            "<PBBF CODE=\"A\" NAME=\"a\"><KBCSLB><KBCSMS CODE=\"KB1\" NAME=\"开标说明\" TEXT=\"第一行\\r\\n第二行\">"
            "<KBCS CODE=\"ZBKZJ\" PARAM=\"招标控制价\" VALUE=\"100\" TEXT=\"含税\"/>"
            "<KBCS CODE=\"KFW\" PARAM=\"下浮范围\" VALUE=\"1%～3%\" TEXT=\"\"/>"
            "</KBCSMS></KBCSLB></PBBF>"));
  EXPECT_EQ(Child<QLineEdit>(viewer, "edtKBCSCODE")->text(), QStringLiteral("KB1"));
  EXPECT_EQ(Child<QLineEdit>(viewer, "edtKBCSNAME")->text(), QStringLiteral("开标说明"));
  auto* memo = Child<QPlainTextEdit>(viewer, "mmoKBCSTEXT");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->document()->blockCount(), 2);
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("第一行\n第二行"));

  auto* list = Child<QTreeWidget>(viewer, "lvKBCS");
  // A flat list, with no expand decorations and no marker column in its header.
  EXPECT_FALSE(list->rootIsDecorated());
  EXPECT_EQ(HeaderCaptions(*list), EvaluationMethodView::OpeningColumns());
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(Cells(*list->topLevelItem(0), 4), (std::vector<std::string>{"ZBKZJ", "招标控制价", "100", "含税"}));
  EXPECT_EQ(Cells(*list->topLevelItem(1), 4), (std::vector<std::string>{"KFW", "下浮范围", "1%～3%", ""}));

  // The method has no procedure: its attributes stay, the procedure area goes.
  EXPECT_FALSE(Child<QWidget>(viewer, "pnlPBBF")->isHidden());
  EXPECT_TRUE(Child<QWidget>(viewer, "pnlPBLC")->isHidden());
  EXPECT_EQ(Child<QLineEdit>(viewer, "edtCODE")->text(), QStringLiteral("A"));
}

TEST_F(EvaluationMethodViewerTest, SampleOpeningDescriptionHasThreeLines) {
  Show(fixtures::SamplePbbfXml());
  auto* memo = Child<QPlainTextEdit>(viewer, "mmoKBCSTEXT");
  EXPECT_EQ(memo->document()->blockCount(), 3);
  // No backslash left means every escaped break in the sample was converted.
  EXPECT_FALSE(memo->toPlainText().contains(QLatin1Char('\\')));
  EXPECT_EQ(Child<QTreeWidget>(viewer, "lvKBCS")->topLevelItemCount(), 4);
}

TEST_F(EvaluationMethodViewerTest, CurMatchingNoMethodLeavesEveryPageEmpty) {
  Show(fixtures::SamplePbbfXml("PBBF09"));
  EXPECT_TRUE(ui.messages.empty());
  auto* methods = Child<QComboBox>(viewer, "cbbPBBF");
  EXPECT_EQ(methods->count(), 2);
  // The combo still lists both methods but selects none, and no message is shown.
  EXPECT_EQ(methods->currentIndex(), -1);
  ExpectNothingShown();
}

TEST_F(EvaluationMethodViewerTest, ShowingAgainReplacesWhatWasShown) {
  Show(fixtures::SamplePbbfXml());
  auto* standards = Child<QTreeWidget>(viewer, "tvPBBZ");
  // Item count from the first showing, to detect rows being appended instead of replaced.
  const size_t items = AllItems(*standards).size();

  Show(fixtures::SamplePbbfXml("PBBF09"));
  ExpectNothingShown();
  EXPECT_EQ(Child<QComboBox>(viewer, "cbbPBBF")->count(), 2);

  Show(fixtures::SamplePbbfXml());
  EXPECT_EQ(AllItems(*standards).size(), items);
  EXPECT_EQ(Child<QComboBox>(viewer, "cbbPBBF")->count(), 2);
  EXPECT_EQ(Child<QTreeWidget>(viewer, "tvRWFF")->topLevelItemCount(), 2);
  EXPECT_EQ(Child<QTreeWidget>(viewer, "lvKBCS")->topLevelItemCount(), 4);
}

TEST_F(EvaluationMethodViewerTest, MissingFileIsToldAndShowsNothing) {
  // No Show call, so the file was never written. The viewer reports it missing and clears
  // everything, the method list included.
  viewer.ShowEvaluationMethod(dir / "pbbf.xml", ui);
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{"文件<" + PathToUtf8(dir / "pbbf.xml") + ">不存在，请确认!"}));
  EXPECT_EQ(Child<QComboBox>(viewer, "cbbPBBF")->count(), 0);
  ExpectNothingShown();
}

}  // namespace
}  // namespace tbm
