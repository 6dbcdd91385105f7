// What the viewer shows of a Zhejiang bill: the project tree with its path codes, and for
// each selected row its pages, fields and rows, read from the hand-written file of three
// unit projects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "QDTestFiles.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "quantities/QDView.h"
#include "quantities/XmlStream.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Rows as lines: two blanks per nesting level, then the cells joined by "|".
std::vector<std::string> Render(const std::vector<QDRow>& rows, int columns) {
  // Each row is indented by its own level, found from its parent's level plus one, so `levels`
  // must already hold the parent's entry; rows have to arrive with every parent before its
  // children. For example, rows with parents -1, 0, 1 get levels 0, 1, 2 and indents of 0, 2 and 4
  // blanks.
  std::vector<std::string> lines;
  std::vector<int> levels;
  for (const QDRow& row : rows) {
    const int level = row.parent < 0 ? 0 : levels[static_cast<std::size_t>(row.parent)] + 1;
    levels.push_back(level);
    std::string line(static_cast<std::size_t>(level) * 2, ' ');
    // Exactly `columns` cells are joined, whatever the row holds, so empty trailing cells still
    // show as bars. That is why the expected lines end in "|" where 备注 is blank.
    for (int c = 0; c < columns; ++c) line += (c ? "|" : "") + std::string(row.Cell(c));
    lines.push_back(line);
  }
  return lines;
}

// Pages are walked in QDPages order, so the result lists the shown tabs in tab order, and the
// tests compare it as an ordered vector.
std::vector<QDPageId> Visible(const QDNodeContent& content) {
  std::vector<QDPageId> pages;
  for (const QDPageInfo& page : QDPages())
    if (content[page.id].visible) pages.push_back(page.id);
  return pages;
}

// The first field with that name wins. The marker "<no field>" tells an absent field apart from
// one that is listed with an empty value.
std::string Field(const QDNodeContent& content, QDPageId page, const std::string& name) {
  for (const QDFieldValue& field : content[page].fields)
    if (field.name == name) return field.value;
  return "<no field>";
}

// The parsed code is dereferenced unchecked, so callers pass only codes that ParsePathCode
// accepts. LoadQDNode returns the page to open first, and it is handed back only when `current` is
// given.
QDNodeContent Load(const fs::path& file, const std::string& code, QDPageId* current = nullptr) {
  QDNodeContent content;
  const QDPageId page = LoadQDNode(file, *ParsePathCode(code), content);
  if (current) *current = page;
  return content;
}

// Each test reads the three-unit bill once into `bill`. Spoilt copies of it are written to the
// scratch directory through Variant, so the shipped file is only ever read.
class QDViewTest : public AppTest {
 protected:
  fs::path Variant(const std::string& name, const std::string& content) {
    const fs::path file = scratch / name;
    WriteFile(file, content);
    return file;
  }
  const std::string bill = ReadFile(ThreeUnitsBill());
};

// Pins the eleven tabs in order with their object names and captions. It also pins each column's
// caption, its width (a zero width prints none) and an R for right alignment, plus the field
// counts of the three project field pages.
TEST_F(QDViewTest, PagesKeepTheirTabOrderCaptionsAndColumns) {
  std::vector<std::string> names;
  for (const QDPageInfo& page : QDPages()) names.push_back(std::string(page.objectName) + " " + page.caption);
  EXPECT_EQ(names,
            (std::vector<std::string>{"tsJsxmxxb 建设项目信息表", "tsJsxmzbxxb 建设项目招标信息表",
                                      "tsJsxmtbbjxxb 建设项目投标报价信息表", "tsXmzjxxb 造价信息表",
                                      "tsRcjhzb 人材机汇总表", "tsDwzjxxb 造价信息表", "tsGcxmfyhzb 工程项目费用汇总表",
                                      "tsFBFXGCLQDB 分部分项工程量清单表", "tsJSCSXMQDB 技术措施项目清单表",
                                      "tsZZCSXMQDB 组织措施项目清单表", "tsQTXMQDB 其他项目清单表"}));
  auto columns = [](QDPageId id) {
    std::string text;
    for (const QDColumn& c : QDPage(id).columns)
      text += std::string(text.empty() ? "" : " ") + c.caption + (c.width ? ":" + std::to_string(c.width) : "") +
              (c.alignRight ? "R" : "");
    return text;
  };
  EXPECT_EQ(columns(QDPageId::Xmzjxxb), "名称:300 金额:150R");
  EXPECT_EQ(columns(QDPageId::Rcjhzb), "编码:85 名称:160 规格型号:70 单位:50 消耗量:70 备注:200");
  EXPECT_EQ(columns(QDPageId::Gcxmfyhzb), "序号:60 费用名称:200 费用计算式:200 费率 金额 费用类别 备注:200");
  EXPECT_EQ(columns(QDPageId::FBFXGCLQDB), "编码:80 名称:160 项目特征 单位:50 数量:68 单价:68 合价:68 备注:200");
  // Both measure tables share the item layout, so their column strings must match exactly.
  EXPECT_EQ(columns(QDPageId::JSCSXMQDB), columns(QDPageId::FBFXGCLQDB));
  EXPECT_EQ(columns(QDPageId::ZZCSXMQDB), "编码:120 名称:160 取费基数 费率:50 金额 备注:200");
  EXPECT_EQ(columns(QDPageId::QTXMQDB), "序号:70 名称:250 单位:80 金额:160 备注:250");
  EXPECT_EQ(QDPage(QDPageId::Jsxmxxb).fields.size(), 19u);
  EXPECT_EQ(QDPage(QDPageId::Jsxmzbxxb).fields.size(), 18u);
  EXPECT_EQ(QDPage(QDPageId::Jsxmtbbjxxb).fields.size(), 16u);
}

// The walk is depth-first with each parent before its children, so each unit is followed by its
// two specialties. A path code is the project's 0 followed by the unit's and then the specialty's
// position.
TEST_F(QDViewTest, ThreeUnitsOfTwoSpecialtiesGiveTenRowsWithTheirPathCodes) {
  const QDTreeRow root = LoadQDProjectTree(ThreeUnitsBill());
  std::vector<std::string> rows;
  std::function<void(const QDTreeRow&)> walk = [&](const QDTreeRow& row) {
    rows.push_back(std::to_string(row.depth) + " " + row.pathCode + " " + row.text);
    for (const QDTreeRow& child : row.children) walk(child);
  };
  walk(root);
  EXPECT_EQ(rows, (std::vector<std::string>{"0 0 临平区星桥小学迁建工程施工", "1 0-0 教学楼", "2 0-0-0 建筑工程",
                                            "2 0-0-1 安装工程", "1 0-1 综合楼", "2 0-1-0 建筑工程", "2 0-1-1 安装工程",
                                            "1 0-2 室外配套工程", "2 0-2-0 市政工程", "2 0-2-1 园林绿化工程"}));

  // The same file written in GBK, as estimating programs often do, reads the same.
  std::string gbk = Utf8ToGbk(Replaced(bill, "encoding=\"UTF-8\"", "encoding=\"GBK\""));
  // The declaration is changed before converting to GBK, so the reader must follow the declared
  // encoding to give back the same UTF-8 text. The last specialty's name checks text from near the
  // file's end.
  const QDTreeRow fromGbk = LoadQDProjectTree(Variant("gbk.xml", gbk));
  EXPECT_EQ(fromGbk.text, root.text);
  EXPECT_EQ(fromGbk.children[2].children[1].text, "园林绿化工程");
}

TEST_F(QDViewTest, EachRowOpensTheDataOfItsOwnPathCode) {
  const std::pair<const char*, const char*> units[] = {
      {"0-0", "14600000.00"}, {"0-1", "11200000.00"}, {"0-2", "5450000.00"}};
  // Each unit opens on its unit cost page, and that is its only tab. The page's first row is the
  // 工程造价合计 total of that unit.
  for (const auto& [code, total] : units) {
    SCOPED_TRACE(code);
    QDPageId current{};
    const QDNodeContent content = Load(ThreeUnitsBill(), code, &current);
    EXPECT_EQ(current, QDPageId::Dwzjxxb);
    EXPECT_EQ(Visible(content), std::vector<QDPageId>{QDPageId::Dwzjxxb});
    EXPECT_EQ(Render(content[QDPageId::Dwzjxxb].rows, 2).front(), std::string("工程造价合计|") + total);
  }
  const std::pair<const char*, const char*> specialties[] = {{"0-0-0", "教学楼建筑"}, {"0-0-1", "教学楼安装"},
                                                             {"0-1-0", "综合楼建筑"}, {"0-1-1", "综合楼安装"},
                                                             {"0-2-0", "室外市政"},   {"0-2-1", "室外园林"}};
  // A specialty opens on its cost summary. Cell 6 is the 备注 column, and in the file it holds a
  // label unique to each specialty, so a mix-up between units or specialties would show.
  for (const auto& [code, label] : specialties) {
    SCOPED_TRACE(code);
    QDPageId current{};
    const QDNodeContent content = Load(ThreeUnitsBill(), code, &current);
    EXPECT_EQ(current, QDPageId::Gcxmfyhzb);
    ASSERT_FALSE(content[QDPageId::Gcxmfyhzb].rows.empty());
    EXPECT_EQ(content[QDPageId::Gcxmfyhzb].rows.front().Cell(6), label);
  }
}

// The project row opens on 建设项目信息表 and shows exactly the three field pages, the cost page and the
// resource summary.
TEST_F(QDViewTest, ProjectLevelShowsItsFieldPagesSummaryAndTotals) {
  QDPageId current{};
  const QDNodeContent content = Load(ThreeUnitsBill(), "0", &current);
  EXPECT_EQ(current, QDPageId::Jsxmxxb);
  EXPECT_EQ(Visible(content), (std::vector<QDPageId>{QDPageId::Jsxmxxb, QDPageId::Jsxmzbxxb, QDPageId::Jsxmtbbjxxb,
                                                     QDPageId::Xmzjxxb, QDPageId::Rcjhzb}));
  EXPECT_EQ(content[QDPageId::Jsxmxxb].fields.size(), 19u);
  EXPECT_EQ(Field(content, QDPageId::Jsxmxxb, "项目编号"), "LP2026-0317-SG01");
  EXPECT_EQ(Field(content, QDPageId::Jsxmxxb, "投资类型"), "1");  // coded values as stored
  EXPECT_EQ(Field(content, QDPageId::Jsxmxxb, "编制说明内容"),
            "1.工程概况：48班小学。\n2.编制依据：施工图纸及招标文件。");
  EXPECT_EQ(Field(content, QDPageId::Jsxmzbxxb, "招标范围"), "施工图范围内的土建、安装及室外配套工程。");
  EXPECT_EQ(Field(content, QDPageId::Jsxmtbbjxxb, "电脑机器码"), "5F3A-9C21-7B04-E6D8");
  EXPECT_EQ(Render(content[QDPageId::Xmzjxxb].rows, 2),
            (std::vector<std::string>{"工程造价合计|31250000.00", "分部分项工程费合计|24100000.00",
                                      "措施项目费合计|2950000.00", "其他项目费合计|1500000.00", "规费合计|120000.00",
                                      "税金合计|2580000.00"}));
  // Six columns of the last resource row; its empty 备注 leaves a trailing bar.
  EXPECT_EQ(Render(content[QDPageId::Rcjhzb].rows, 6).back(), "80210561|泵送商品混凝土|C30|m3|16394.720|");

  // A file without the quotation table shows no such tab; missing attributes give empty boxes.
  const QDNodeContent without = Load(
      Variant("no-quotation.xml", Replaced(Replaced(bill, "<建设项目投标报价信息表 ", "<建设项目竣工结算价信息表 "),
                                           " 工程地市=\"杭州市\"", "")),
      "0");
  // Renaming the quotation element hides only that tab. Removing 工程地市 gives "" rather than "<no
  // field>", so the field stays listed with an empty box.
  EXPECT_FALSE(without[QDPageId::Jsxmtbbjxxb].visible);
  EXPECT_TRUE(without[QDPageId::Jsxmxxb].visible);
  EXPECT_EQ(Field(without, QDPageId::Jsxmxxb, "工程地市"), "");
}

// Only attributes whose names contain 合计 are listed. The added 备注合计说明 is listed first, where it
// was inserted, while 单位工程金额 is not listed at all.
TEST_F(QDViewTest, TotalsListOnlyAttributesNamedWithHeji) {
  const QDNodeContent content = Load(
      Variant("totals.xml",
              Replaced(bill, "<单位工程信息表 单位工程名称=\"综合楼\" 单位工程金额=\"11200000.00\"",
                       "<单位工程信息表 单位工程名称=\"综合楼\" 备注合计说明=\"见附表\" 单位工程金额=\"11200000.00\"")),
      "0-1");
  const auto rows = Render(content[QDPageId::Dwzjxxb].rows, 2);
  EXPECT_EQ(rows, (std::vector<std::string>{"备注合计说明|见附表", "工程造价合计|11200000.00",
                                            "分部分项工程费合计|8700000.00", "措施项目费合计|1050000.00",
                                            "其他项目费合计|450000.00", "规费合计|40000.00", "税金合计|960000.00"}));
}

// Items nest under their titles, quota lines under items and resources under quota lines. The 构造柱
// row keeps an empty total, and the last item stays at level 0 with no title above it.
TEST_F(QDViewTest, ItemTablesUseTheItemMapWithFallbackToTheColumnsName) {
  const QDNodeContent content = Load(ThreeUnitsBill(), "0-0-0");
  EXPECT_EQ(Render(content[QDPageId::FBFXGCLQDB].rows, 8),
            (std::vector<std::string>{
                "0101|土石方工程|||||668250.00|",
                "  010101001001|平整场地（教学楼）|1.土壤类别：三类土\n2.弃土运距：场内平衡|m2|4120.00|1.85|7622.00|",
                "  010101004001|挖基坑土方|三类土，深4m以内|m3|18650.00|32.60|607990.00|",
                "    1-18|挖掘机挖三类土 深4m以内||m3|1|32.60|32.60|",
                "      00030121|二类人工||工日|0.0280|135.00|3.78|",
                "      990101015|履带式单斗液压挖掘机 1m3||台班|0.0021|1186.20|2.49|",
                "0105|混凝土及钢筋混凝土工程|||||6897534.00|",
                "  010501|现浇混凝土基础|||||4543266.00|",
                "    010501004001|满堂基础|C35P6 泵送商品混凝土|m3|7420.00|612.30|4543266.00|综合合价未填",
                "  010502001001|矩形柱|C35 泵送商品混凝土|m3|2150.00|658.90|1416635.00|",
                "  010502002001|构造柱|C25|m3|10.00|600.00||",
                "010902001001|屋面卷材防水|3mm+3mm SBS改性沥青防水卷材|m2|6850.00|86.40|591840.00|不在标题下",
            }));
  // Only title rows carry the title flag; the first item beneath a title does not.
  EXPECT_TRUE(content[QDPageId::FBFXGCLQDB].rows[0].title);
  EXPECT_FALSE(content[QDPageId::FBFXGCLQDB].rows[1].title);
  EXPECT_EQ(Render(content[QDPageId::JSCSXMQDB].rows, 8).back(), "      00030125|三类人工||工日|0.1200|155.00|18.60|");
}

// Rows of the detail tables appear nested under the other-items title they belong to, with their
// own sub-levels kept, as under 暂估价 and 计日工.
TEST_F(QDViewTest, DetailTablesAreMergedUnderTheirOtherItemsTitles) {
  const std::string before = ReadFile(ThreeUnitsBill());
  const QDNodeContent content = Load(ThreeUnitsBill(), "0-0-0");
  EXPECT_EQ(Render(content[QDPageId::QTXMQDB].rows, 5), (std::vector<std::string>{
                                                            "1|暂列金额|项|300000.00|明细详见暂列金额明细表",
                                                            "  1|设计变更及工程量偏差|项|200000.00|",
                                                            "  2|政策性调整|项|60000.00|",
                                                            "  3|材料价格风险|元|40000.00|按实结算",
                                                            "2|暂估价||120000.00|",
                                                            "  2.1|材料及工程设备暂估价||0.00|计入综合单价",
                                                            "  2.2|专业工程暂估价|项|120000.00|",
                                                            "    1|智能化弱电工程||120000.00|由发包人另行发包",
                                                            "3|计日工||55600.00|明细详见计日工表",
                                                            "  1|人工|||",
                                                            "    1.1|普工|工日|30000.00|",
                                                            "    1.2|技工|工日|21000.00|",
                                                            "  2|材料|||",
                                                            "    2.1|中砂|t|4602.00|",
                                                            "4|总承包服务费||2400.00|",
                                                            "  1|发包人发包专业工程||2400.00|",
                                                        }));
  EXPECT_EQ(ReadFile(ThreeUnitsBill()), before);  // the file is only read

  // Without detail tables the titles stay as they are.
  const QDNodeContent plain = Load(ThreeUnitsBill(), "0-1-0");
  // Specialty 0-1-0 has no detail tables, so its one title keeps no rows beneath it.
  EXPECT_EQ(Render(plain[QDPageId::QTXMQDB].rows, 5), std::vector<std::string>{"1|暂列金额|项|300000.00|"});
}

// The installation specialty has no other-items table, so its tab stays hidden. The variant below
// removes both measure tables of 0-1-0, and only their tabs disappear.
TEST_F(QDViewTest, MissingTablesKeepTheirTabsHidden) {
  EXPECT_EQ(
      Visible(Load(ThreeUnitsBill(), "0-0-1")),
      (std::vector<QDPageId>{QDPageId::Gcxmfyhzb, QDPageId::FBFXGCLQDB, QDPageId::JSCSXMQDB, QDPageId::ZZCSXMQDB}));
  const std::string noMeasures = Replaced(
      Replaced(bill, "<技术措施项目清单表/>\n        <组织措施项目清单表/>\n        <其他项目清单表>",
               "<其他项目清单表>"),
      "<专业工程列表 专业工程代码=\"0101\" 专业工程名称=\"建筑工程\">\n        <工程项目费用汇总表>\n          "
      "<工程项目费用汇总表记录 序号=\"1\" 费用名称=\"分部分项工程费\" 费用计算式=\"\" 费率=\"\" 金额=\"6300000.00\"",
      "<专业工程列表 专业工程代码=\"0101\" 专业工程名称=\"建筑工程\">\n        <工程项目费用汇总表>\n          "
      "<工程项目费用汇总表记录 序号=\"1\" 费用名称=\"分部分项工程费\" 费用计算式=\"\" 费率=\"\" 金额=\"6300000.00\"");
  EXPECT_EQ(Visible(Load(Variant("no-measures.xml", noMeasures), "0-1-0")),
            (std::vector<QDPageId>{QDPageId::Gcxmfyhzb, QDPageId::FBFXGCLQDB, QDPageId::QTXMQDB}));
}

// Codes past the last unit or specialty throw QDSelectionError, and every tab of the content stays
// hidden.
TEST_F(QDViewTest, RowsWithoutCounterpartInTheDataPartShowNothing) {
  for (const char* code : {"0-3", "0-3-0", "0-0-2", "0-2-2"}) {
    SCOPED_TRACE(code);
    QDNodeContent content;
    EXPECT_THROW(LoadQDNode(ThreeUnitsBill(), *ParsePathCode(code), content), QDSelectionError);
    EXPECT_TRUE(Visible(content).empty());
  }
}

// A valid code starts with 0 and has one to three numeric parts. depth counts the parts after the
// first, and an omitted part reads as 0; "0-12-3" shows that multi-digit parts are accepted.
TEST_F(QDViewTest, PathCodes) {
  struct Case {
    const char* code;
    bool valid;
    int depth, unit, specialty;
  };
  const Case cases[] = {{"0", true, 0, 0, 0},     {"0-2", true, 1, 2, 0},  {"0-12-3", true, 2, 12, 3},
                        {"1", false, 0, 0, 0},    {"0-", false, 0, 0, 0},  {"0-1-2-3", false, 0, 0, 0},
                        {"0--1", false, 0, 0, 0}, {"0-x", false, 0, 0, 0}, {"", false, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto selection = ParsePathCode(c.code);
    // ASSERT stops a case here, so an invalid code is never dereferenced below.
    ASSERT_EQ(selection.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(selection->depth, c.depth);
    EXPECT_EQ(selection->unit, c.unit);
    EXPECT_EQ(selection->specialty, c.specialty);
  }
}

// With 2 as the last argument, the same selection is delivered in more than five extra batches,
// yet it gives the same rows. In every batch each row's parent index is below its own, which
// Render relies on.
TEST_F(QDViewTest, RowsArriveInBatchesWithTheirParentsFirst) {
  QDNodeContent whole, batched;
  LoadQDNode(ThreeUnitsBill(), {2, 0, 0}, whole);
  LoadQDNode(ThreeUnitsBill(), {2, 0, 0}, batched, {}, 2);
  EXPECT_GT(batched.batches, whole.batches + 5);
  for (QDPageId page : {QDPageId::FBFXGCLQDB, QDPageId::QTXMQDB}) {
    EXPECT_EQ(Render(batched[page].rows, 8), Render(whole[page].rows, 8));
    for (std::size_t i = 0; i < batched[page].rows.size(); ++i)
      EXPECT_LT(batched[page].rows[i].parent, static_cast<int>(i));
  }
}

// The cut falls just before 技术措施项目清单表, so 0-0-0's item table was read in full. All twelve rows
// checked in the item test survive the throw, and e.line names the file line where reading
// stopped.
TEST_F(QDViewTest, ReadingFailuresAndCancelling) {
  // A file cut short keeps what was read before the failure and says where it failed.
  const std::string cut = bill.substr(0, bill.find("<技术措施项目清单表>"));
  QDNodeContent content;
  try {
    LoadQDNode(Variant("cut.xml", cut), {2, 0, 0}, content);
    ADD_FAILURE() << "no error";
  } catch (const XmlReadError& e) {
    EXPECT_EQ(e.line, 73);
  }
  EXPECT_EQ(content[QDPageId::FBFXGCLQDB].rows.size(), 12u);
  // A file that does not exist is reported as an XmlReadError too, not as a separate kind of
  // failure.
  EXPECT_THROW(LoadQDProjectTree(scratch / "missing.xml"), XmlReadError);

  // The cancel flag is already set when both loads are called, so the node load and the tree load
  // each throw CancelledError.
  std::atomic<bool> cancel{true};
  OperationControl control;
  control.cancel = &cancel;
  QDNodeContent cancelled;
  EXPECT_THROW(LoadQDNode(ThreeUnitsBill(), {0, 0, 0}, cancelled, control), CancelledError);
  EXPECT_THROW(LoadQDProjectTree(ThreeUnitsBill(), control), CancelledError);
}

// A selection's tables end long before the file does: the rest is read all the same, so a file
// cut short or broken after them is told, with what was delivered kept.
TEST_F(QDViewTest, FaultsAfterTheSelectionAreToldToo) {
  // Cutting at the last "</" drops the closing root tag, so the document ends unclosed well after
  // the selection's tables.
  const fs::path cut = Variant("cut-end.xml", bill.substr(0, bill.rfind("</")));
  // The fault is told on the last line that holds anything.
  const int lastLine = static_cast<int>(std::count(bill.begin(), bill.end(), '\n')) - 1;
  QDNodeContent content;
  try {
    LoadQDNode(cut, {2, 0, 0}, content);
    ADD_FAILURE() << "no error";
  } catch (const XmlReadError& e) {
    EXPECT_EQ(e.line, lastLine);
  }
  EXPECT_EQ(Render(content[QDPageId::QTXMQDB].rows, 5),
            Render(Load(ThreeUnitsBill(), "0-0-0")[QDPageId::QTXMQDB].rows, 5));
  EXPECT_EQ(LoadQDProjectTree(cut).children.size(), 3u) << "the tree alone stops after its part";
  // Asking for the WholeFile extent makes the tree read go on past its part and reach the fault.
  EXPECT_THROW(LoadQDProjectTree(cut, {}, XmlReadExtent::WholeFile), XmlReadError);
}

// A crafted file nests rows far deeper than any bill: the reading refuses the element past the
// limit, so what is kept of the other items (and copied, merged, walked and freed) never nests
// deeper than that.
TEST_F(QDViewTest, NestingPastTheReadersLimitIsAReadingFailure) {
  // levels is the number of nested rows and failureLine is the file line the error must name. The
  // first case reaches just below the limit and is read whole; one more level fails at the last
  // row.
  struct Case {
    int levels;
    int failureLine;  // 0: read whole
  };
  // The table is at depth 4 and on line 13; its k-th row at depth 4 + k, on line 13 + k.
  const Case cases[] = {{kMaxXmlDepth - 5, 0}, {kMaxXmlDepth - 4, 13 + kMaxXmlDepth - 4}, {100000, 265}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    const fs::path file = Variant("deep.xml", DeeplyNestedBill(c.levels));
    // The tree stops after its part, above the nesting, so every case still yields the one unit.
    EXPECT_EQ(LoadQDProjectTree(file).children.size(), 1u) << "the project tree is above the nesting";
    QDNodeContent content;
    try {
      LoadQDNode(file, {2, 0, 0}, content);
      EXPECT_EQ(c.failureLine, 0);
      const auto& rows = content[QDPageId::QTXMQDB].rows;
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.levels));
      // Each row's parent is the row before it, so the last of n rows, at index n-1, has parent
      // n-2.
      EXPECT_EQ(rows.back().parent, c.levels - 2);
    } catch (const XmlReadError& e) {
      EXPECT_EQ(e.line, c.failureLine);
      EXPECT_EQ(std::string(e.what()), "元素嵌套超过256层");
      // After the depth failure no other-items rows are kept at all, not even the rows above the
      // limit.
      EXPECT_TRUE(content[QDPageId::QTXMQDB].rows.empty());
    }
  }
}

}  // namespace
}  // namespace tbm
