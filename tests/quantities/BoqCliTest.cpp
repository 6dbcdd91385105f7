// tbm-cli boq check / boq show, and tbm-cli add under the bill-of-quantities folder with the
// same checks and messages as the window.
#include <gtest/gtest.h>

#include "QDTestFiles.h"
#include "support/SampleBids.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Runs the built command-line tool as a separate process, one fresh scratch folder per test, so
// tests share no files.
class BoqCliTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch = NewScratchFolder(); }
  CommandResult Cli(const std::string& args) {
    // --app-dir keeps the tool's own data under scratch/app; args are appended as given, so
    // callers quote the paths themselves.
    return RunCommand(std::string(TBM_CLI) + " --app-dir " + Quote(scratch / "app") + " " + args);
  }
  fs::path Write(const std::string& name, const std::string& content) {
    WriteFile(scratch / name, content);
    return scratch / name;
  }
  fs::path scratch;
};

TEST_F(BoqCliTest, CheckPrintsTheStandardTheReportAndTheSectionCheck) {
  auto tender = Cli("sample-tender " + Quote(scratch / "T.zbs"));
  ASSERT_EQ(tender.status, 0) << tender.output;
  // A tender made by the tool, then a bid made from it; the bid supplies the section number and
  // name that --bid compares against.
  auto made = Cli("new " + Quote(scratch / "T.zbs") + " -o " + Quote(scratch / "B.tbt"));
  ASSERT_EQ(made.status, 0) << made.output;

  auto good = Cli("boq check " + Quote(ThreeUnitsBill()) + " --bid " + Quote(scratch / "B.tbt"));
  EXPECT_EQ(good.status, 0) << good.output;
  // Tab-separated lines: the detected standard with its code and name, the schema result, then the
  // section check.
  EXPECT_EQ(good.output, "标准\t1\t浙江省标准\nXSD校验\t通过\n标段检查\t通过\n");

  const fs::path other = Write("other.xml", MinimalZhejiang("X-1", "别的工程"));
  auto mismatch = Cli("boq check " + Quote(other) + " --bid " + Quote(scratch / "B.tbt"));
  // Exit status 1 marks a failed check; the mismatch text keeps the \r\n line breaks of the
  // window's message.
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_NE(mismatch.output.find("标段检查\t不通过\n投标清单的项目编号与名称，与招标书中的标段编号与名称不一致：\r\n"
                                 "招标书标段编号  =\"LP2026-0317-SG01\"\r\n投标清单项目编号=\"X-1\"\r\n"),
            std::string::npos)
      << mismatch.output;

  const fs::path bad = Write("bad.xml", Replaced(MinimalZhejiang(), "项目编号=", "多余属性=\"x\" 项目编号="));
  // Without --bid the output ends after the schema report, with no section-check line.
  auto invalid = Cli("boq check " + Quote(bad));
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.output,
            "标准\t1\t浙江省标准\nXSD校验\t不通过（2）\n接口文件不符合标准接口规范：\r\n\r\n第3行\r\n"
            "结点属性'多余属性'在标准接口规范中未定义\n");

  auto unknown = Cli("boq check " + Quote(Write("u.xml", "<工程量清单/>")));
  EXPECT_EQ(unknown.status, 1);
  // An unknown document element gives standard 0, and the schema line carries the
  // unsupported-standard text instead of a report.
  EXPECT_EQ(unknown.output, "标准\t0\t未知\nXSD校验\t不通过（1）\n不支持的工程量清单标准！\n");
}

TEST_F(BoqCliTest, ShowPrintsTheTreeOrTheTablesOfOneRow) {
  auto tree = Cli("boq show " + Quote(ThreeUnitsBill()));
  ASSERT_EQ(tree.status, 0) << tree.output;
  // Only the part before unit 0-1 is compared; nodes are dash-joined indices, indented two spaces
  // per level.
  EXPECT_EQ(tree.output.substr(0, tree.output.find("  0-1\t")),
            "0\t临平区星桥小学迁建工程施工\n  0-0\t教学楼\n    0-0-0\t建筑工程\n    0-0-1\t安装工程\n");

  // A node path prints the current page and then each of its tables with a header row.
  auto unit = Cli("boq show " + Quote(ThreeUnitsBill()) + " 0-2");
  ASSERT_EQ(unit.status, 0) << unit.output;
  EXPECT_EQ(unit.output,
            "当前页\t造价信息表\n\n== 造价信息表 (tsDwzjxxb)\n名称\t金额\n工程造价合计\t5450000.00\n"
            "分部分项工程费合计\t4200000.00\n措施项目费合计\t500000.00\n其他项目费合计\t250000.00\n规费合计\t20000.00\n"
            "税金合计\t480000.00\n");

  auto specialty = Cli("boq show " + Quote(ThreeUnitsBill()) + " 0-0-0");
  ASSERT_EQ(specialty.status, 0) << specialty.output;
  EXPECT_NE(
      specialty.output.find("== 其他项目清单表 (tsQTXMQDB)\n序号\t名称\t单位\t金额\t备注\n1\t暂列金额\t项\t300000.00\t"
                            "明细详见暂列金额明细表\n  1\t设计变更及工程量偏差\t项\t200000.00\t\n"),
      std::string::npos)
      << specialty.output;
  // Line breaks inside a cell are printed as a backslash and n, so each row stays on one output
  // line.
  EXPECT_NE(specialty.output.find("  010101001001\t平整场地（教学楼）\t1.土壤类别：三类土\\n2.弃土运距：场内平衡\tm2"),
            std::string::npos);

  // A path past the end of the tree gives status 1, while text that is not a path gives 2.
  EXPECT_EQ(Cli("boq show " + Quote(ThreeUnitsBill()) + " 0-5-0").status, 1);
  EXPECT_EQ(Cli("boq show " + Quote(ThreeUnitsBill()) + " x").status, 2);
  auto hangzhou = Cli("boq show " + Quote(Write("hz.xml", MinimalHangzhou())));
  EXPECT_EQ(hangzhou.status, 1);
  // Hangzhou bills are refused by show with status 1 and this text.
  EXPECT_NE(hangzhou.output.find("暂不支持浏览杭州市标准的工程量清单"), std::string::npos);
}

TEST_F(BoqCliTest, ShowOfAFileNestedPastTheLimitEndsWithTheReason) {
  // A hundred thousand levels of nesting; the reader gives up at 256 levels and reports the line
  // where it stopped.
  const fs::path deep = Write("deep.xml", DeeplyNestedBill(100000));
  auto shown = Cli("boq show " + Quote(deep) + " 0-0-0");
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.output, "提示: 装载XML文件<" + deep.string() + ">出错!\n第265行\n元素嵌套超过256层\n");
  // The tree is above the nesting, but the file is read to its end before it is printed.
  auto tree = Cli("boq show " + Quote(deep));
  EXPECT_EQ(tree.status, 1);
  // The bare tree fails with exactly the same message as the row path.
  EXPECT_EQ(tree.output, shown.output);
}

TEST_F(BoqCliTest, AddUnderTheBillFolderRunsTheChecks) {
  ASSERT_EQ(Cli("sample-tender " + Quote(scratch / "T.zbs")).status, 0);
  ASSERT_EQ(Cli("new " + Quote(scratch / "T.zbs") + " -o " + Quote(scratch / "B.tbt")).status, 0);
  const std::string bid = Quote(scratch / "B.tbt");

  const fs::path bad =
      Write("bad.xml", Replaced(MinimalZhejiang(), "  <项目数据信息>\n", "  <未知表/>\n  <项目数据信息>\n"));
  // TBS/SWBBF/GCLQD is the bid's bill folder; adding there runs the schema check and refuses with
  // the XSD message and the translated report.
  auto refused = Cli("add " + bid + " TBS/SWBBF/GCLQD " + Quote(bad));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("投标工程量清单不符合规范定义(XSD)。"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("'未知表'该结点在标准接口规范中未定义"), std::string::npos) << refused.output;

  auto added = Cli("add " + bid + " TBS/SWBBF/GCLQD " + Quote(ThreeUnitsBill()));
  EXPECT_EQ(added.status, 0) << added.output;
  // After a successful add, the tree lists the file's caption followed by its folder path.
  auto tree = Cli("tree " + bid);
  EXPECT_NE(tree.output.find("投标工程量清单文件\tTBS/SWBBF/GCLQD/"), std::string::npos) << tree.output;
}

}  // namespace
}  // namespace tbm
