// The schema check: the carried schemas judged against xmllint, the translation of the first
// violation row by row, and how the check behaves when the validator itself cannot work.
#include <gtest/gtest.h>

#include <atomic>

#include "QDTestFiles.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/Resources.h"
#include "fixtures/SampleTender.h"
#include "quantities/QDProjectCheck.h"
#include "quantities/QDSchemaCheck.h"
#include "quantities/QDStandard.h"
#include "quantities/QDView.h"
#include "support/ScriptedUserInterface.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr const char* kPrefix = "接口文件不符合标准接口规范：\r\n\r\n";

class QDSchemaTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    zjSchema = scratch / "XSD_ZJ.xsd";
    hzSchema = scratch / "XSD_HZ.xsd";
    SaveXsdResource(zjSchema, "XSD_ZJ");
    SaveXsdResource(hzSchema, "XSD_HZ");
  }
  fs::path Write(const std::string& name, const std::string& content) {
    const fs::path file = scratch / name;
    WriteFile(file, content);
    return file;
  }
  fs::path zjSchema, hzSchema;
};

TEST_F(QDSchemaTest, ConformingFilesPassTheProgramAndXmllint) {
  struct Case {
    const char* name;
    fs::path file;
    fs::path schema;
  };
  const Case cases[] = {
      {"hand-written three units", ThreeUnitsBill(), zjSchema},
      {"smallest Zhejiang", Write("zj.xml", MinimalZhejiang()), zjSchema},
      {"Zhejiang without project number",
       Write("no-number.xml", Replaced(MinimalZhejiang(), "项目编号=\"LP2026-0317-SG01\" ", "")), zjSchema},
      {"sample tender's bill", Write("tender-bill.xml", fixtures::SampleBillXml(false)), zjSchema},
      {"sample bidder's bill", Write("bidder-bill.xml", fixtures::SampleBillXml(true)), zjSchema},
      {"smallest Hangzhou", Write("hz.xml", MinimalHangzhou()), hzSchema},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateXmlBySchema(c.file, c.schema), "");
    EXPECT_TRUE(XmllintAccepts(c.file, c.schema));
  }
  // The carried schemas are the ones in the source tree, byte for byte.
  EXPECT_EQ(ReadFile(zjSchema), ReadFile(fs::path(TBM_SCHEMA_DIR) / "XSD_ZJ.xsd"));
  EXPECT_EQ(ReadFile(hzSchema), ReadFile(fs::path(TBM_SCHEMA_DIR) / "XSD_HZ.xsd"));
}

// One small file per row of the translation table (and the texts shown as the validator
// wrote them), with the line of the first violation.
TEST_F(QDSchemaTest, FirstViolationIsTranslatedRowByRow) {
  const std::string zj = MinimalZhejiang();
  const std::string hz = MinimalHangzhou();
  const fs::path fixedSchema = Write("fixed.xsd", R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" elementFormDefault="qualified">
  <xs:element name="项目"><xs:complexType><xs:attribute name="结构版本" type="xs:string" fixed="1.0"/></xs:complexType></xs:element>
</xs:schema>
)");
  const std::string hzAttributes = "结构版本=\"1.0\" 地区号=\"3301\" 计价规则=\"1\" 编制日期=\"2026-12-20\"";
  struct Case {
    const char* name;
    std::string xml;
    fs::path schema;
    int line;
    std::string text;
  };
  const Case cases[] = {
      {"element not declared", Replaced(zj, "  <项目数据信息>\n", "  <未知表/>\n  <项目数据信息>\n"), zjSchema, 4,
       "'未知表'该结点在标准接口规范中未定义"},
      // A declared element where the schema requires another: the other one is missing there.
      {"required element missing before a declared one",
       zj.substr(0, zj.find("    <整体工程信息表")) + zj.substr(zj.find("    <人材机汇总表/>")), zjSchema, 5,
       "该位置未出现标准接口规范中定义的结点：整体工程信息表"},
      {"element out of place",
       Replaced(Replaced(zj, "    <人材机汇总表/>\n", ""), "    <整体工程信息表",
                "    <人材机汇总表/>\n    <整体工程信息表"),
       zjSchema, 5, "该位置未出现标准接口规范中定义的结点：整体工程信息表"},
      {"required element skipped", Replaced(zj, "<组织措施项目清单表/>", ""), zjSchema, 13,
       "该位置未出现标准接口规范中定义的结点：组织措施项目清单表"},
      {"declared element where nothing more may stand",
       Replaced(zj, "<招标方指定清单材料对应关系表/>", "<招标方指定清单材料对应关系表/><专业人材机消耗量表/>"),
       zjSchema, 13, "'专业人材机消耗量表'结点不应出现在该位置"},
      {"document element not declared", "<?xml version=\"1.0\"?>\n<其他根/>\n", zjSchema, 2,
       "'其他根'该结点在标准接口规范中未定义"},
      {"content incomplete", zj.substr(0, zj.find("  <项目数据信息>")) + "</浙江省建设工程计价成果文件数据标准>\n",
       zjSchema, 4,
       "该位置未出现标准接口规范中定义的结点：建设项目招标信息表或建设项目招标控制价信息表或建设项目投标报价信息表或"
       "建设项目竣工结算价信息表或项目附加信息表或项目数据信息"},
      {"first required element missing", Replaced(zj, "<单位人材机消耗量表/>", ""), zjSchema, 11,
       "该位置未出现标准接口规范中定义的结点：单位人材机消耗量表"},
      {"content incomplete, one expected",
       zj.substr(0, zj.find("      <专业工程列表")) + zj.substr(zj.find("    </单位工程列表>")), zjSchema, 11,
       "该位置未出现标准接口规范中定义的结点：专业工程列表"},
      {"attribute not declared", Replaced(zj, "项目编号=", "多余属性=\"x\" 项目编号="), zjSchema, 3,
       "结点属性'多余属性'在标准接口规范中未定义"},
      {"fixed value", "<?xml version=\"1.0\"?>\n\n<项目 结构版本=\"2.0\"/>\n", fixedSchema, 3,
       "结点属性'结构版本'的值与标准接口规范中定义的固定值不匹配"},
      {"data type", MinimalHangzhou("文件类型=\"甲\" " + hzAttributes), hzSchema, 2,
       "结点'文件类型'值'甲'类型不符合标准接口规范"},
      {"facet", MinimalHangzhou("文件类型=\"5\" " + hzAttributes), hzSchema, 2,
       "结点'文件类型'值'5'类型不符合标准接口规范"},
      {"date",
       MinimalHangzhou("文件类型=\"1\" 结构版本=\"1.0\" 地区号=\"3301\" 计价规则=\"1\" 编制日期=\"2026-02-30\""),
       hzSchema, 2, "结点'编制日期'值'2026-02-30'类型不符合标准接口规范"},
      {"other: required attribute", Replaced(hz, " 地区号=\"3301\"", ""), hzSchema, 2,
       "Element '项目': The attribute '地区号' is required but missing."},
      {"other: text where only elements stand", Replaced(zj, "<人材机汇总表/>", "<人材机汇总表>文字</人材机汇总表>"),
       zjSchema, 8,
       "Element '人材机汇总表': Character content other than whitespace is not allowed because the content type is "
       "'element-only'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write("case.xml", c.xml);
    EXPECT_EQ(ValidateXmlBySchema(file, c.schema), kPrefix + ("第" + std::to_string(c.line) + "行\r\n") + c.text);
    EXPECT_FALSE(XmllintAccepts(file, c.schema));
  }
}

// Windows writes GB2312 and GBK as code page 936, which holds characters the 1980 set lacks
// (喆, 镕, 昇, common in names): the check, the section number and name and the viewer read them.
TEST_F(QDSchemaTest, GB2312AndGbkAreReadAsCodePage936Does) {
  const std::string name = "张喆镕昇住宅楼工程";
  for (const char* encoding : {"GB2312", "gb2312", "GBK"}) {
    SCOPED_TRACE(encoding);
    const fs::path file = Write("gb.xml", Utf8ToGbk(Replaced(MinimalZhejiang("LP-1", name), "encoding=\"UTF-8\"",
                                                             std::string("encoding=\"") + encoding + "\"")));
    EXPECT_EQ(ValidateXmlBySchema(file, zjSchema), "");
    EXPECT_EQ(ReadQDProjectId(file, nullptr).name, name);
    EXPECT_EQ(LoadQDProjectTree(file).text, name);
  }
}

// A file the reader refuses, and the line and reason it is refused with.
struct LoadFailureCase {
  const char* name;
  std::string xml;
  int line;
  std::string reason;

  std::string Text(const fs::path& file) const {
    return "装载XML文件<" + file.string() + ">出错!\r\n第" + std::to_string(line) + "行\r\n" + reason;
  }
};

// A file that is not well-formed is told as such, with the parser's line and reason in Chinese,
// wherever the fault lies: after the first element the schema refuses as well, or at the end.
TEST_F(QDSchemaTest, FaultsOfWellFormednessAreToldAsLoadFailures) {
  const std::string zj = MinimalZhejiang();
  const LoadFailureCase cases[] = {
      {"end tag missing", Replaced(zj, "    </单位工程列表>\n", ""), 15,
       "结点'单位工程列表'（第9行）的结束标记不匹配：遇到的是'项目数据信息'的结束标记"},
      {"empty element left open",
       Replaced(zj, "<专业工程信息表 专业工程名称=\"建筑工程\"/>", "<专业工程信息表 专业工程名称=\"建筑工程\">"), 6,
       "结点'专业工程信息表'（第6行）的结束标记不匹配：遇到的是'单位工程信息表'的结束标记"},
      {"broken after an undeclared element",
       Replaced(Replaced(zj, "  <项目数据信息>\n", "  <未知表/>\n  <项目数据信息>\n"), "<人材机汇总表/>",
                "<人材机汇总表>"),
       17, "结点'人材机汇总表'（第9行）的结束标记不匹配：遇到的是'项目数据信息'的结束标记"},
      {"cut short before the last end tag", zj.substr(0, zj.rfind("</")), 16,
       "文件不完整：结点'浙江省建设工程计价成果文件数据标准'没有结束"},
      {"cut short inside a start tag", zj.substr(0, zj.find("单位工程代码=")), 9,
       "文件不完整：结点'项目数据信息'没有结束"},
      {"character XML does not allow", Replaced(zj, "教学楼", std::string("教\0学楼", 10)), 6,
       "文件含有XML不允许的字符（0x0）"},
      {"attribute value past libxml2's limit",
       Replaced(zj, "工程造价合计=\"1.00\"", "工程造价合计=\"" + std::string(10'000'001, '1') + "\""), 5,
       "属性值超长（超过10 MB）"},
      {"comment past libxml2's lookup limit",
       Replaced(zj, "<人材机汇总表/>", "<!--" + std::string(11'000'000, 'x') + "--><人材机汇总表/>"), 8,
       "文件中有一处内容超长（超过10 MB）"},
      {"no XML at all", "", 1, "文件中没有XML结点"},
  };
  for (const LoadFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write("broken.xml", c.xml);
    EXPECT_EQ(ValidateXmlBySchema(file, zjSchema), c.Text(file));
    EXPECT_FALSE(XmllintAccepts(file, zjSchema));
  }
}

TEST_F(QDSchemaTest, LinesPastSixtyFiveThousandAreCountedExactly) {
  std::string rows;
  for (int i = 0; i < 70000; ++i) rows += "      <人材机汇总表记录 编码=\"" + std::to_string(i) + "\"/>\n";
  rows += "      <人材机汇总表记录 错误=\"1\"/>\n";
  const std::string xml =
      Replaced(MinimalZhejiang(), "    <人材机汇总表/>\n", "    <人材机汇总表>\n" + rows + "    </人材机汇总表>\n");
  const fs::path file = Write("long.xml", xml);
  EXPECT_EQ(ValidateXmlBySchema(file, zjSchema),
            std::string(kPrefix) + "第70009行\r\n结点属性'错误'在标准接口规范中未定义");
}

// The smallest Zhejiang bill with a document type of the given declarations; its document
// element moves to line 3.
std::string WithDoctype(const std::string& xml, const std::string& declarations) {
  return Replaced(
      xml, "<浙江省建设工程计价成果文件数据标准>",
      "<!DOCTYPE 浙江省建设工程计价成果文件数据标准 [" + declarations + "]>\n<浙江省建设工程计价成果文件数据标准>");
}

// Entities a bill declares itself stand for their text wherever the file is read: the check,
// the section check and the viewer see the same name.
TEST_F(QDSchemaTest, EntitiesTheFileDeclaresAreExpanded) {
  const std::string name = "临平区星桥小学迁建工程施工";
  const fs::path file =
      Write("entity.xml", WithDoctype(MinimalZhejiang("LP2026-0317-SG01", "&bd;"),
                                      "<!ENTITY xq \"星桥\"><!ENTITY bd \"临平区&xq;小学迁建工程施工\">"));
  EXPECT_EQ(ValidateXmlBySchema(file, zjSchema), "");
  EXPECT_TRUE(XmllintAccepts(file, zjSchema));
  EXPECT_EQ(ReadQDProjectId(file, nullptr).name, name);
  EXPECT_EQ(LoadQDProjectTree(file).text, name);
  QDNodeContent project;
  LoadQDNode(file, {0, 0, 0}, project);
  EXPECT_EQ(project[QDPageId::Jsxmxxb].fields.at(1).value, name);

  // Escaped text stays the text it stands for, once: "&amp;#38;" is "&#38;".
  const fs::path escaped = Write("escaped.xml", MinimalZhejiang("A&amp;B&amp;#38;&#38;C", name));
  EXPECT_EQ(ReadQDProjectId(escaped, nullptr).number, "A&B&#38;&C");
}

// What entities may do is bounded: expansion that explodes stops with a message (libxml2's own
// check for entities of entities, ours for the total), and nothing from outside the file is
// ever read, be it a general or a parameter entity.
TEST_F(QDSchemaTest, EntitiesAreBoundedAndNeverReadFromOutside) {
  const std::string zj = MinimalZhejiang();
  const fs::path outside = Write("outside.xml", "<未知表/>");
  const fs::path outsideDtd = Write("outside.dtd", "<!ENTITY bd \"外部名称\">");
  std::string laughs = "<!ENTITY a0 \"哈哈哈\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&a" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  std::string manyTimes;
  for (int i = 0; i < 100; ++i) manyTimes += "&big;";
  const LoadFailureCase cases[] = {
      {"entities of entities", WithDoctype(MinimalZhejiang("LP2026-0317-SG01", "&a9;"), laughs), 4,
       "实体引用循环或展开过大"},
      {"one large entity many times",
       WithDoctype(MinimalZhejiang("LP2026-0317-SG01", manyTimes),
                   "<!ENTITY big \"" + std::string(100'000, 'x') + "\">"),
       4, "实体展开后的文字超过8 MB"},
      {"general entity from outside, in content",
       Replaced(WithDoctype(zj, "<!ENTITY outside SYSTEM \"" + outside.string() + "\">"), "<人材机汇总表/>",
                "<人材机汇总表>&outside;</人材机汇总表>"),
       9, "引用了外部实体'outside'，不予读取"},
      {"general entity from outside, in an attribute",
       WithDoctype(MinimalZhejiang("LP2026-0317-SG01", "&outside;"),
                   "<!ENTITY outside SYSTEM \"" + outside.string() + "\">"),
       4, "引用了外部实体'outside'，不予读取"},
      {"parameter entity from outside",
       WithDoctype(MinimalZhejiang("LP2026-0317-SG01", "&bd;"),
                   "<!ENTITY % names SYSTEM \"" + outsideDtd.string() + "\"> %names;"),
       2, "引用了外部实体'%names;'，不予读取"},
  };
  for (const LoadFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write("entity.xml", c.xml);
    const std::string failure = c.Text(file);
    EXPECT_EQ(ValidateXmlBySchema(file, zjSchema), failure);
    if (c.line > 4) continue;  // the section check reads no further than the project's line
    ScriptedUserInterface ui;
    EXPECT_EQ(ReadQDProjectId(file, &ui).name, "");
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{failure});
  }
}

TEST_F(QDSchemaTest, ValidatorFailuresCountAsConformingAndAreLogged) {
  const fs::path file = Write("bad.xml", Replaced(MinimalZhejiang(), "项目编号=", "多余属性=\"x\" 项目编号="));
  struct Case {
    const char* name;
    fs::path schema;
  };
  const Case cases[] = {
      {"missing schema", scratch / "none.xsd"},
      {"schema that does not compile",
       Write("broken.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element/>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    EXPECT_EQ(ValidateXmlBySchema(file, c.schema, [&](const std::string& text) { log.push_back(text); }), "");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("bad.xml"), std::string::npos) << log[0];
  }
}

TEST_F(QDSchemaTest, CancellingStopsTheCheck) {
  std::atomic<bool> cancel{true};
  OperationControl control;
  control.cancel = &cancel;
  EXPECT_THROW(ValidateXmlBySchema(ThreeUnitsBill(), zjSchema, {}, control), CancelledError);
}

TEST_F(QDSchemaTest, CheckQDSchemaByStandard) {
  ScriptedUserInterface ui;
  const fs::path temp = app.TempDir;
  // An earlier schema file is replaced, not reused.
  WriteFile(temp / "XSD_ZJ.xsd", "<not a schema/>");
  QDSchemaResult good = CheckQDSchema(ThreeUnitsBill(), temp, &ui);
  EXPECT_TRUE(good.passed());
  EXPECT_EQ(good.report, "");
  EXPECT_EQ(ReadFile(temp / "XSD_ZJ.xsd"), std::string(FindResource("XSD_ZJ", "xsdfile")));

  QDSchemaResult otherLayout =
      CheckQDSchema(Write("other.xml", "<?xml version=\"1.0\"?>\n<项目>\n  <清单/>\n</项目>\n"), temp, &ui);
  EXPECT_EQ(otherLayout.outcome, BillSchemaResult::Violation);
  EXPECT_EQ(otherLayout.report.rfind(std::string(kPrefix) + "第2行\r\n", 0), 0u) << otherLayout.report;
  EXPECT_EQ(ReadFile(temp / "XSD_HZ.xsd"), std::string(FindResource("XSD_HZ", "xsdfile")));
  EXPECT_TRUE(ui.messages.empty());

  QDSchemaResult unknown = CheckQDSchema(Write("unknown.xml", "<工程量清单/>"), temp, &ui);
  EXPECT_EQ(unknown.outcome, BillSchemaResult::UnsupportedStandard);
  EXPECT_EQ(unknown.report, "不支持的工程量清单标准！");
  EXPECT_TRUE(ui.messages.empty());

  // A file the reader cannot read is told once and counts as of no known standard.
  const fs::path broken = Write("broken.xml", "<<<");
  EXPECT_EQ(CheckQDSchema(broken, temp, &ui).outcome, BillSchemaResult::UnsupportedStandard);
  EXPECT_EQ(ui.Texts(),
            std::vector<std::string>{"装载XML文件<" + broken.string() + ">出错!\r\n第1行\r\n文件中没有XML结点"});
  EXPECT_EQ(CheckQDSchema(scratch / "gone.xml", temp, &ui).outcome, BillSchemaResult::UnsupportedStandard);
  EXPECT_EQ(ui.Last()->text, "文件<" + (scratch / "gone.xml").string() + ">不存在，请确认!");
  EXPECT_EQ(ui.Last()->caption, "提示");
}

TEST_F(QDSchemaTest, ASchemaFileThatCannotBeReplacedIsAnError) {
  const fs::path temp = app.TempDir;
  fs::create_directories(temp / "XSD_ZJ.xsd" / "in-the-way");
  EXPECT_THROW(CheckQDSchema(ThreeUnitsBill(), temp, nullptr), TbmError);
  EXPECT_THROW(CheckQDSchema(ThreeUnitsBill(), scratch / "no" / "such" / "folder", nullptr), TbmError);
}

}  // namespace
}  // namespace tbm
