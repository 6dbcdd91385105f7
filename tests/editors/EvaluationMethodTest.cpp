/*
 * Tests LoadEvaluationMethodView, which reads a method file into one view. The view holds every
 * method, the index of the one chosen by CUR, that method's name, type, organisation and procedure
 * steps, and row trees for the standards, shortlisting and opening pages. The Load helper writes
 * the given XML into the scratch folder and loads it with the fixture's ui, so messages from
 * several loads in one test accumulate there.
 */
#include <gtest/gtest.h>

#include "editors/EvaluationMethod.h"
#include "fixtures/SampleTender.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

class EvaluationMethodTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::NewScratchFolder(); }
  EvaluationMethodView Load(const std::string& xml) {
    WriteFile(dir / "pbbf.xml", xml);
    return LoadEvaluationMethodView(dir / "pbbf.xml", ui);
  }
  fs::path dir;
  ScriptedUserInterface ui;
};

// Two PBBF carry CODE B and the view selects index 2, the last of them. The ZBLX code "jl" is
// shown as a label, SSJG is shown as it stands, and the five PBLC flags map in the order ZGSC,
// SWB, JSB, ZXB, QT, where only "1" counts as true.
TEST_F(EvaluationMethodTest, TheViewerShowsTheLastMethodMatchingCur) {
  auto view = Load(
      "<PBBFLB CUR=\"B\"><PBBF CODE=\"B\" NAME=\"first\"/><PBBF CODE=\"A\" NAME=\"other\"/>"
      "<PBBF CODE=\"B\" NAME=\"last\" ZBLX=\"jl\" SSJG=\"9\"><PBLC ZGSC=\"1\" SWB=\"0\" JSB=\"1\" ZXB=\"\" "
      "QT=\"1\"/></PBBF>"
      "</PBBFLB>");
  ASSERT_EQ(view.methods.size(), 3u);
  EXPECT_EQ(view.selected, 2);
  EXPECT_EQ(view.name, "last");
  EXPECT_EQ(view.tenderType, "监理");
  EXPECT_EQ(view.organisation, "9");
  EXPECT_TRUE(view.hasProcedure);
  EXPECT_EQ(view.steps, (std::array<bool, 5>{true, false, true, false, true}));
}

// With no PBBF matching CUR, the method list is still filled, but every page stays empty even
// though the only method has PBLC and KBCSLB content.
TEST_F(EvaluationMethodTest, NoCurrentMethodLeavesEveryPageEmpty) {
  auto view = Load(
      "<PBBFLB CUR=\"X\"><PBBF CODE=\"A\" NAME=\"a\"><PBLC><PBBZ/></PBLC><KBCSLB><KBCSMS/></KBCSLB>"
      "</PBBF></PBBFLB>");
  EXPECT_EQ(view.methods.size(), 1u);
  EXPECT_FALSE(view.HasMethod());
  EXPECT_FALSE(view.hasProcedure);
  EXPECT_TRUE(view.standards.empty() && view.shortlisting.empty() && view.openingRows.empty());
  EXPECT_EQ(view.openingCode, "");
}

// A PBBZ row holds name, code and BIND. A PBKM without children gets none. A PBKM with any other
// child element gets only a header row. A PBKM with PBYS children gets a header plus one row per
// PBYS. The same holds one level down, so Y2, with no PBYSCS, has no children.
TEST_F(EvaluationMethodTest, StandardsCarryHeaderRowsOnlyAboveChildren) {
  auto view = Load(
      "<PBBFLB CUR=\"A\"><PBBF CODE=\"A\"><PBLC>"
      "<PBBZ CODE=\"S1\" NAME=\"商务\" BIND=\"b\">"
      "<PBKM CODE=\"K1\" NAME=\"无要素\" QZGF=\"1\" ZJZZ=\"z\"/>"
      "<PBKM CODE=\"K2\" NAME=\"其他子元素\"><X/></PBKM>"
      "<PBKM CODE=\"K3\" NAME=\"有要素\"><PBYS CODE=\"Y1\" NAME=\"报价\" UNDEL=\"0\" SFPS=\"1\" MIN=\"0\" MAX=\"60\" "
      "TEXT=\"t\">"
      "<PBYSCS CODE=\"P1\" PARAM=\"系数\" VALUE=\"0.5\" TEXT=\"下浮\"/></PBYS><PBYS CODE=\"Y2\"/></PBKM>"
      "</PBBZ></PBLC></PBBF></PBBFLB>");
  ASSERT_EQ(view.standards.size(), 1u);
  const auto& standard = view.standards[0];
  EXPECT_EQ(standard.cells, (std::vector<std::string>{"商务", "S1", "b"}));
  ASSERT_EQ(standard.children.size(), 3u);
  const auto& plain = standard.children[0];
  // A PBKM row has eleven cells. QZGF lands at index 3 and ZJZZ at index 10, and attributes the
  // element lacks are empty strings.
  EXPECT_EQ(plain.cells, (std::vector<std::string>{"无要素", "K1", "", "1", "", "", "", "", "", "", "z"}));
  EXPECT_TRUE(plain.children.empty());
  const auto& other = standard.children[1];
  ASSERT_EQ(other.children.size(), 1u);
  EXPECT_TRUE(other.children[0].header);
  const auto& factors = standard.children[2];
  ASSERT_EQ(factors.children.size(), 3u);
  EXPECT_EQ(factors.children[0].cells,
            (std::vector<std::string>{"名称", "代码", "是否允许删除", "是否评审", "最小值", "最大值", "内容"}));
  const auto& factor = factors.children[1];
  EXPECT_EQ(factor.cells, (std::vector<std::string>{"报价", "Y1", "0", "1", "0", "60", "t"}));
  ASSERT_EQ(factor.children.size(), 2u);
  EXPECT_TRUE(factor.children[0].header);
  EXPECT_EQ(factor.children[1].cells, (std::vector<std::string>{"P1", "系数", "0.5", "下浮"}));
  EXPECT_TRUE(factors.children[2].children.empty());
}

// Each RWFF gives a row of code, name, SFQY and TEXT, and its RWFFCS parameters a header plus one
// row each. Only the first KBCSMS fills the opening page. The escaped \r\n written in its TEXT
// comes out as a single newline.
TEST_F(EvaluationMethodTest, ShortlistingAndOpeningPages) {
  auto view = Load(
      "<PBBFLB CUR=\"A\"><PBBF CODE=\"A\">"
      "<RWFFLB><RWFF CODE=\"R1\" NAME=\"随机\" SFQY=\"1\" TEXT=\"抽取\"><RWFFCS CODE=\"C\" PARAM=\"n\" VALUE=\"7\" "
      "TEXT=\"家数\"/></RWFF>"
      "<RWFF CODE=\"R2\"/></RWFFLB>"
      "<KBCSLB><KBCSMS CODE=\"K\" NAME=\"开标\" TEXT=\"第一行\\r\\n第二行\"><KBCS CODE=\"1\" PARAM=\"p\" VALUE=\"v\" "
      "TEXT=\"t\"/></KBCSMS>"
      "<KBCSMS CODE=\"ignored\"/></KBCSLB></PBBF></PBBFLB>");
  ASSERT_EQ(view.shortlisting.size(), 2u);
  EXPECT_EQ(view.shortlisting[0].cells, (std::vector<std::string>{"R1", "随机", "1", "抽取"}));
  ASSERT_EQ(view.shortlisting[0].children.size(), 2u);
  EXPECT_TRUE(view.shortlisting[0].children[0].header);
  EXPECT_TRUE(view.shortlisting[1].children.empty());
  EXPECT_EQ(view.openingCode, "K");
  EXPECT_EQ(view.openingText, "第一行\n第二行");
  ASSERT_EQ(view.openingRows.size(), 1u);
  EXPECT_EQ(view.openingRows[0], (std::array<std::string, 4>{"1", "p", "v", "t"}));
}

// The sample method loads without any message. Loading a missing file afterwards gives a view with
// no method and appends a not-found message naming the path.
TEST_F(EvaluationMethodTest, SampleTenderMethodLoadsWhole) {
  auto view = Load(fixtures::SamplePbbfXml());
  EXPECT_TRUE(view.HasMethod());
  EXPECT_EQ(view.tenderType, "施工");
  EXPECT_FALSE(view.standards.empty());
  EXPECT_FALSE(view.shortlisting.empty());
  EXPECT_NE(view.openingText.find('\n'), std::string::npos);
  EXPECT_TRUE(ui.messages.empty());

  auto missing = LoadEvaluationMethodView(dir / "none.xml", ui);
  EXPECT_FALSE(missing.HasMethod());
  EXPECT_EQ(ui.Last()->text, "文件<" + (dir / "none.xml").string() + ">不存在，请确认!");
}

}  // namespace
}  // namespace tbm
