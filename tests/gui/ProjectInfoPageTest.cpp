// The project information page: what it shows of XMXX and how its rows are centred.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>

#include "GuiTestSupport.h"
#include "core/XmlUtil.h"
#include "gui/ProjectInfoPage.h"

namespace tbm {
namespace {

using namespace test;

// The fixture adds nothing to GuiTest; each test builds its own window or page.
class ProjectInfoPageTest : public GuiTest {};

TEST_F(ProjectInfoPageTest, ShowsEveryAttributeOfTheProjectReadOnly) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  struct Case {
    const char* field;
    const char* caption;
    std::string text;
  };
  // Each case names a line edit, the caption expected on its label, and the value the sample bid
  // holds for it.
  const Case cases[] = {
      {"edtXMBH", "项目编号：", fixtures::kSampleXmbh},
      {"edtXMMC", "项目名称：", fixtures::kSampleXmmc},
      {"edtBDBH", "标段编号：", fixtures::kSampleBdbh},
      {"edtBDMC", "标段名称：", fixtures::kSampleBdmc},
      {"edtZBXMBH", "招标项目编号：", "ZJLP-ZB-2026-0188"},
      {"edtZBXMMC", "招标项目名称：", "临平区星桥小学迁建工程施工招标"},
      {"edtZBR", "招标人：", fixtures::kSampleZbr},
      {"edtZBRLXR", "招标人联系人：", "沈立新"},
      {"edtZBRLXRDH", "招标人联系电话：", "0571-86231547"},
      {"edtZBRFR", "招标人法人：", "周建华"},
      {"edtZBDL", "招标代理：", "浙江中诚工程管理咨询有限公司"},
      {"edtJSDW", "建设单位：", fixtures::kSampleZbr},
      {"edtJDBM", "监督部门：", "杭州市临平区建设工程招标投标管理办公室"},
      {"edtGQYQ", "工期要求：", "540日历天"},
      {"edtGCDZ", "工程地址：", "杭州市临平区星桥街道星桥路以东、规划支路以北"},
      {"edtZLYQ", "质量要求：", "合格（一次性验收合格）"},
      {"edtCJSJ", "创建时间：", "2026-12-08T10:15:32Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto* field = Child<QLineEdit>(window, c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStr(c.text));
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_EQ(field->width(), 360);
    // A read-only field is expected to use the tooltip background colour as its base colour.
    EXPECT_EQ(field->palette().color(QPalette::Base), field->palette().color(QPalette::ToolTipBase));
    // The label name is derived from the field name by dropping its first three characters and
    // putting "lbl" in front, e.g. "edtXMBH" becomes "lblXMBH".
    const std::string label = std::string("lbl") + (c.field + 3);
    EXPECT_EQ(Child<QLabel>(window, label.c_str())->text(), QString::fromUtf8(c.caption));
  }
  auto* memo = Child<QPlainTextEdit>(window, "mmoGCGM");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->height(), 139);
  // Only the start of the long project-scale text is compared.
  EXPECT_TRUE(memo->toPlainText().startsWith(QStringLiteral("总建筑面积约28650平方米")));
  EXPECT_EQ(Child<QLabel>(window, "lblGCGM")->text(), QStringLiteral("工程规模："));
  EXPECT_EQ(Child<QComboBox>(window, "cmbZBLX")->currentText(), QStringLiteral("施工"));
  EXPECT_EQ(Child<QLabel>(window, "lblZBLX")->text(), QStringLiteral("招标类型："));
  // One row every 32 pixels.
  EXPECT_EQ(Child<QLineEdit>(window, "edtXMMC")->y() - Child<QLineEdit>(window, "edtXMBH")->y(), 32);
  // The tender-type combo box sits in the row directly above the tenderer field, also 32 pixels
  // apart.
  EXPECT_EQ(Child<QLineEdit>(window, "edtZBR")->y() - Child<QComboBox>(window, "cmbZBLX")->y(), 32);
}

TEST_F(ProjectInfoPageTest, TenderTypeIsChosenByCodeWithoutRegardToCase) {
  TProjectInfoPage page;
  auto* list = Child<QComboBox>(page, "cmbZBLX");
  // The list holds four entries, each with its caption as text and its code as item data.
  ASSERT_EQ(list->count(), 4);
  const char* const codes[] = {"SG", "JL", "JC", "ZJL"};
  const char* const captions[] = {"施工", "监理", "检(监)测", "总价评标"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list->itemText(i), QString::fromUtf8(captions[i]));
    EXPECT_EQ(list->itemData(i).toString(), QString::fromLatin1(codes[i]));
  }

  struct Case {
    const char* code;
    int index;
  };
  // Codes match whole codes regardless of case: "sg" and "Jl" are found. "S" is only a prefix, so
  // it matches nothing, and an unknown or empty code leaves no selection.
  const Case cases[] = {{"SG", 0}, {"sg", 0}, {"Jl", 1}, {"jc", 2}, {"ZJL", 3}, {"XX", -1}, {"", -1}, {"S", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto doc = NewXmlDoc("XMXX");
    SetAttr(RootOf(*doc), "ZBLX", c.code);
    // Index 2 is set first, so that a result of -1 shows the fill cleared the selection rather
    // than leaving the old one in place.
    list->setCurrentIndex(2);  // whatever was shown before
    page.FillProjectInfo(RootOf(*doc));
    EXPECT_EQ(list->currentIndex(), c.index);
    if (c.index < 0) {
      EXPECT_TRUE(list->currentText().isEmpty());
    }
  }

  // A project without attributes empties every field.
  auto empty = NewXmlDoc("XMXX");
  page.FillProjectInfo(RootOf(*empty));
  for (QLineEdit* field : page.findChildren<QLineEdit*>()) EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(ProjectInfoPageTest, RowsAreCentredInTheScrollBoxEvenWhenThatLeavesTheLeftEdge) {
  TProjectInfoPage page;
  page.show();
  auto* box = Child<QScrollArea>(page, "scrlbxXMXX");
  // e is the field width and l the caption column width taken from lblZBRLXRDH. Together with 88
  // pixels of margins they make the width at which the surplus is zero.
  const int e = Child<QLineEdit>(page, "edtXMBH")->width();
  const int l = Child<QLabel>(page, "lblZBRLXRDH")->width();
  ASSERT_EQ(e, 360);
  ASSERT_GT(l, 0);
  // Surplus width over fields, captions and 88 pixels of margins -> caption column x; the
  // halving truncates toward zero, also below zero.
  struct Case {
    int surplus;
    int x;
  };
  // For example, a surplus of -1 gives x = 0 rather than -1, and -301 gives -150 rather than -151,
  // which is what separates truncation from flooring.
  const Case cases[] = {{400, 200}, {7, 3}, {1, 0}, {0, 0}, {-1, 0}, {-5, -2}, {-6, -3}, {-301, -150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surplus);
    page.resize(e + l + 88 + c.surplus, 500);
    // Events are processed so that the resize has been laid out before positions are read.
    QCoreApplication::processEvents();
    ASSERT_EQ(box->width(), e + l + 88 + c.surplus);
    for (QLabel* label : box->widget()->findChildren<QLabel*>()) EXPECT_EQ(label->x(), c.x);
    // Every kind of field, including the combo box and the memo, starts 8 pixels to the right of
    // the caption column.
    for (const char* field : {"edtXMBH", "edtGCDZ", "cmbZBLX", "mmoGCGM", "edtCJSJ"})
      EXPECT_EQ(Child<QWidget>(page, field)->x(), c.x + l + 8) << field;
  }
}

}  // namespace
}  // namespace tbm
