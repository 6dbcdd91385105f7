/*
 * Tests that bid-information rows are built from an evaluation-method file, that typed values are
 * checked and formatted, that confirming needs the required rows filled, and that the answers are
 * saved into a separate record file and read back. The helpers Pbbf and Method build the method
 * XML in memory. Each test writes that XML into a scratch folder and then calls Build, which picks
 * the method named by the root's CUR and makes one row per bidder field plus a date row. The test
 * then edits rows with SetFromText, or calls Save and LoadAnswers, and checks the rows, the
 * record's attributes and the messages that ScriptedUserInterface recorded.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/Resources.h"
#include "core/XmlUtil.h"
#include "editors/BidInformation.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Wraps the given SGTBS markup in one PBBF element. Its CODE is what Build and Save compare with
// the root's CUR.
std::string Method(const std::string& code, const std::string& sgtbs) {
  return "<PBBF CODE=\"" + code + "\" NAME=\"m\">" + sgtbs + "</PBBF>";
}

// Builds a whole method file, XML declaration included. The first argument becomes CUR, so a code
// that no PBBF carries, such as "Z", gives a file with no current method.
std::string Pbbf(const std::string& cur, const std::string& methods) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PBBFLB CUR=\"" + cur + "\">" + methods + "</PBBFLB>";
}

// Five fields. The four with TBRTX="1" cover the four types STRING, DOUBLE, NUMBER and DATE, and
// each becomes a row. KZJ has TBRTX="0" and a preset VALUE of 100, so it gets no row, but the save
// test expects its value to reach the record unchanged.
const std::string kFields =
    "<SGTBS BBH=\"1\"><SGTBSFIELDS>"
    "<FIELD CODE=\"TBDWMC\" NAME=\"投标单位\" TYPE=\"STRING\" TBRTX=\"1\" VALUE=\"\"/>"
    "<FIELD CODE=\"TBBJ\" NAME=\"报价\" TYPE=\"DOUBLE\" TBRTX=\"1\" VALUE=\"\"/>"
    "<FIELD CODE=\"GQ\" NAME=\"工期\" TYPE=\"NUMBER\" TBRTX=\"1\" VALUE=\"\"/>"
    "<FIELD CODE=\"KG\" NAME=\"开工\" TYPE=\"DATE\" TBRTX=\"1\" VALUE=\"\"/>"
    "<FIELD CODE=\"KZJ\" NAME=\"控制价\" TYPE=\"DOUBLE\" TBRTX=\"0\" VALUE=\"100\"/>"
    "</SGTBSFIELDS></SGTBS>";

// Reduces Build's result to the row codes in order, so each case checks the order of the rows as
// well as which rows exist.
std::vector<std::string> Codes(const BidInformation& info) {
  std::vector<std::string> codes;
  for (const auto& row : info.Rows()) codes.push_back(row.code);
  return codes;
}

// The shared ui collects the messages of single-run tests. Loops over cases use their own caseUi
// so that messages do not pile up from one case to the next.
class BidInformationTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::NewScratchFolder(); }
  fs::path dir;
  ScriptedUserInterface ui;
};

// Whenever a method is found, the rows end with an RQ date row, even when no field has TBRTX="1".
// When the method lacks SGTBS or SGTBSFIELDS, there are no rows at all, not even RQ, and no
// message. When two PBBF share the CUR code, the first is used, so only its single X row comes
// before RQ.
TEST_F(BidInformationTest, RowsComeFromTheFirstCurrentMethod) {
  struct Case {
    const char* name;
    std::string pbbf;
    std::vector<std::string> codes;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"fields then the date row", Pbbf("A", Method("A", kFields)), {"TBDWMC", "TBBJ", "GQ", "KG", "RQ"}, {}},
      {"no method for CUR", Pbbf("Z", Method("A", kFields)), {}, {"加载失败，无法定位当前评标办法设置！"}},
      {"duplicate codes: first wins",
       Pbbf("A", Method("A", "<SGTBS><SGTBSFIELDS><F CODE=\"X\" TBRTX=\"1\"/></SGTBSFIELDS></SGTBS>") +
                     Method("A", kFields)),
       {"X", "RQ"},
       {}},
      {"no SGTBS", Pbbf("A", Method("A", "")), {}, {}},
      {"no SGTBSFIELDS", Pbbf("A", Method("A", "<SGTBS/>")), {}, {}},
      {"empty SGTBSFIELDS", Pbbf("A", Method("A", "<SGTBS><SGTBSFIELDS/></SGTBS>")), {}, {}},
      {"no bidder rows",
       Pbbf("A", Method("A", "<SGTBS><SGTBSFIELDS><F CODE=\"X\" TBRTX=\"0\"/></SGTBSFIELDS></SGTBS>")),
       {"RQ"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "pbbf.xml", c.pbbf);
    ScriptedUserInterface caseUi;
    BidInformation info;
    info.Build(dir / "pbbf.xml", caseUi);
    EXPECT_EQ(Codes(info), c.codes);
    EXPECT_EQ(caseUi.Texts(), c.messages);
  }
  // A missing method file gives no rows. Unlike the missing-CUR case, it also leaves no message.
  BidInformation none;
  none.Build(dir / "missing.xml", ui);
  EXPECT_TRUE(none.Rows().empty());
  EXPECT_TRUE(ui.messages.empty());
}

// Decimal rows are shown with thousands separators and two decimals, so 0.125 is shown as 0.13.
// The stored form keeps the digits as typed. A date gets T00:00:00Z appended when stored, and text
// keeps its leading and trailing spaces.
TEST_F(BidInformationTest, ValuesAreStoredAndShownInTheirForms) {
  struct Case {
    BidInfoRow::Kind kind;
    const char* typed;
    const char* stored;
    const char* shown;
  };
  const Case cases[] = {
      {BidInfoRow::Kind::Decimal, "1234.5", "1234.5", "1,234.50"},
      {BidInfoRow::Kind::Decimal, "0", "0", "0.00"},
      {BidInfoRow::Kind::Decimal, "99999999999", "99999999999", "99,999,999,999.00"},
      {BidInfoRow::Kind::Decimal, "0.125", "0.125", "0.13"},
      {BidInfoRow::Kind::Whole, "0", "0", "0"},
      {BidInfoRow::Kind::Whole, "1234567", "1234567", "1,234,567"},
      {BidInfoRow::Kind::Date, "2024-03-05", "2024-03-05T00:00:00Z", "2024-03-05"},
      {BidInfoRow::Kind::Text, " 有空格 ", " 有空格 ", " 有空格 "},
  };
  for (const auto& c : cases) {
    BidInfoRow row;
    row.kind = c.kind;
    // SetFromText returns false when it accepts the text. The loop over rejected input below
    // expects true.
    ASSERT_FALSE(row.SetFromText(c.typed)) << c.typed;
    EXPECT_EQ(row.StoredValue(), c.stored) << c.typed;
    EXPECT_EQ(row.DisplayValue(), c.shown) << c.typed;
  }
  // StoredNumber writes 1e15 with an upper-case exponent as "1E15", while 65123456.78 and 0.1 keep
  // plain decimals.
  EXPECT_EQ(StoredNumber(1e15), "1E15");
  EXPECT_EQ(StoredNumber(65123456.78), "65123456.78");
  EXPECT_EQ(StoredNumber(0.1), "0.1");

  // What a numeric box or a date picker would not take.
  for (auto [kind, typed] : {std::pair{BidInfoRow::Kind::Decimal, "abc"},
                             {BidInfoRow::Kind::Decimal, "-1"},
                             {BidInfoRow::Kind::Decimal, "1e15"},
                             {BidInfoRow::Kind::Whole, "1.5"},
                             {BidInfoRow::Kind::Date, "2024-02-30"},
                             {BidInfoRow::Kind::Date, "05/03/2024"}}) {
    // Refusals include "1e15" for a Decimal, although StoredNumber can write that value, and "-1"
    // because it is negative. A Whole row refuses "1.5". A Date row refuses a day that does not
    // exist and refuses day-first order.
    BidInfoRow row;
    row.kind = kind;
    EXPECT_TRUE(row.SetFromText(typed)) << typed;
  }

  // Dates are read by fixed positions, with or without a time.
  EXPECT_EQ(ParseStoredDate("2024-03-05T10:11:12Z"), (BidDate{2024, 3, 5}));
  EXPECT_EQ(ParseStoredDate("2024-03-05"), (BidDate{2024, 3, 5}));
  // Slashes in place of dashes and text after the day still parse. "20240305" has its digits at
  // other positions and fails, as does the empty string.
  EXPECT_EQ(ParseStoredDate("2024/03/05 extra"), (BidDate{2024, 3, 5}));
  EXPECT_FALSE(ParseStoredDate("20240305"));
  EXPECT_FALSE(ParseStoredDate(""));
}

// fillAll sets only the text row and the two number rows. The date rows KG and RQ are left as
// Build made them, yet CheckFilled passes, so date rows are not among the required ones.
TEST_F(BidInformationTest, ConfirmingRequiresEveryTextAndNumberRow) {
  WriteFile(dir / "pbbf.xml", Pbbf("A", Method("A", kFields)));
  BidInformation info;
  info.Build(dir / "pbbf.xml", ui);
  const std::string refusal = "投标信息所有内容必须填写\r\n";
  auto fillAll = [&] {
    info.Find("TBDWMC")->SetFromText("甲公司");
    info.Find("TBBJ")->SetFromText("1234.5");
    info.Find("GQ")->SetFromText("365");
  };
  fillAll();
  EXPECT_TRUE(info.CheckFilled(ui));
  // Clearing the first or the last required row refuses alike; a blank text counts as empty.
  for (const char* code : {"TBDWMC", "GQ"}) {
    // fillAll runs again on each pass, so exactly one required row is blank when CheckFilled is
    // called.
    fillAll();
    info.Find(code)->SetFromText("   ");
    EXPECT_FALSE(info.CheckFilled(ui)) << code;
    // The refusal text ends in CRLF and comes with a fixed caption. Last() is the message this
    // call added to the shared ui.
    EXPECT_EQ(ui.Last()->text, refusal);
    EXPECT_EQ(ui.Last()->caption, "投标文件管理");
  }
}

// SaveXmlResource writes the SGTBSXML resource as a placeholder record. LoadAnswers on it leaves
// every row at its initial value.
TEST_F(BidInformationTest, SavedRecordReplacesThePlaceholderAndLoadsBack) {
  WriteFile(dir / "pbbf.xml", Pbbf("A", Method("A", kFields)));
  SaveXmlResource(dir / "sgtbs.xml", "SGTBSXML");
  BidInformation info;
  info.Build(dir / "pbbf.xml", ui);
  info.LoadAnswers(dir / "sgtbs.xml");  // the placeholder: rows keep their initial values
  EXPECT_EQ(info.Find("TBDWMC")->text, "");
  info.Find("TBDWMC")->SetFromText("甲公司");
  info.Find("TBBJ")->SetFromText("1234.5");
  info.Find("GQ")->SetFromText("0");
  info.Find("KG")->SetFromText("2025-01-02");
  info.Find("RQ")->SetFromText("2024-03-05");
  ASSERT_TRUE(info.Save(dir / "pbbf.xml", dir / "sgtbs.xml", ui));

  // The saved root has no SGTBSXX child. BBH comes from the method's SGTBS, DATE is RQ in stored
  // form, and each field's VALUE is stored, with GQ's "0" kept as a real answer and KZJ's preset
  // 100 copied though it had no row.
  auto record = NewXmlDoc("SGTBS");
  ASSERT_TRUE(LoadXmlDoc(*record, dir / "sgtbs.xml", false, nullptr));
  XmlNode root = RootOf(*record);
  EXPECT_FALSE(root.child("SGTBSXX"));
  EXPECT_EQ(Attr(root, "BBH"), "1");
  EXPECT_EQ(Attr(root, "DATE"), "2024-03-05T00:00:00Z");
  std::map<std::string, std::string> values;
  for (XmlNode f : root.child("SGTBSFIELDS").children()) values[Attr(f, "CODE")] = Attr(f, "VALUE");
  EXPECT_EQ(
      values,
      (std::map<std::string, std::string>{
          {"TBDWMC", "甲公司"}, {"TBBJ", "1234.5"}, {"GQ", "0"}, {"KG", "2025-01-02T00:00:00Z"}, {"KZJ", "100"}}));
  // The record begins with a bare XML declaration, without the encoding that the method file
  // declares.
  EXPECT_EQ(ReadFile(dir / "sgtbs.xml").rfind("<?xml version=\"1.0\"?>", 0), 0u);

  // A fresh Build followed by LoadAnswers fills the typed members: text, number (zero included)
  // and date. RQ is read back from the root's DATE attribute.
  BidInformation again;
  again.Build(dir / "pbbf.xml", ui);
  again.LoadAnswers(dir / "sgtbs.xml");
  EXPECT_EQ(again.Find("TBDWMC")->text, "甲公司");
  EXPECT_EQ(again.Find("TBBJ")->number, 1234.5);
  EXPECT_EQ(again.Find("GQ")->number, 0.0);
  EXPECT_EQ(again.Find("KG")->date, (BidDate{2025, 1, 2}));
  EXPECT_EQ(again.Find("RQ")->date, (BidDate{2024, 3, 5}));
}

TEST_F(BidInformationTest, SaveRefusalsAreToldAndWriteNothing) {
  struct Case {
    const char* name;
    std::string pbbf;  // empty: no file
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"no current method", Pbbf("Z", Method("A", kFields)), {"保存失败，无法定位当前评标办法设置！"}},
      {"unreadable method file", "<PBBFLB><broken>", {"装载XML文件<%s>出错!", "无效的评标办法模版！"}},
      {"missing method file", "", {"文件<%s>不存在，请确认!", "保存失败，无法定位当前评标办法设置！"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own subfolder, named after the case, so a file left by one case cannot
    // make the next pass. Save is called without Build, so it reads the method file itself.
    fs::path caseDir = dir / c.name;
    fs::create_directories(caseDir);
    if (!c.pbbf.empty()) WriteFile(caseDir / "pbbf.xml", c.pbbf);
    ScriptedUserInterface caseUi;
    BidInformation info;
    EXPECT_FALSE(info.Save(caseDir / "pbbf.xml", caseDir / "sgtbs.xml", caseUi));
    EXPECT_FALSE(fs::exists(caseDir / "sgtbs.xml"));
    ASSERT_EQ(caseUi.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      std::string expected = c.messages[i];
      // The expected texts carry %s where the message names the method file's path.
      if (auto pos = expected.find("%s"); pos != std::string::npos)
        expected.replace(pos, 2, (caseDir / "pbbf.xml").string());
      EXPECT_EQ(caseUi.messages[i].text, expected);
    }
  }
  // A method without the record's element writes nothing and says nothing.
  WriteFile(dir / "pbbf.xml", Pbbf("A", Method("A", "")));
  BidInformation info;
  EXPECT_TRUE(info.Save(dir / "pbbf.xml", dir / "sgtbs.xml", ui));
  EXPECT_FALSE(fs::exists(dir / "sgtbs.xml"));
}

// No field has TBRTX="1", so the record is the method's SGTBS copied as is. The other attribute K
// and the field's VALUE of 7 stay, and only DATE is added after the existing attributes. The exact
// bytes fix two-space indentation, a space before "/>" and a final newline.
TEST_F(BidInformationTest, OnlyTheDateChangesWhenNoRowIsTheBidders) {
  WriteFile(
      dir / "pbbf.xml",
      Pbbf("A",
           Method("A", "<SGTBS K=\"v\"><SGTBSFIELDS><F CODE=\"X\" TBRTX=\"0\" VALUE=\"7\"/></SGTBSFIELDS></SGTBS>")));
  BidInformation info;
  info.Build(dir / "pbbf.xml", ui);
  info.Find("RQ")->SetFromText("2024-03-05");
  ASSERT_TRUE(info.Save(dir / "pbbf.xml", dir / "sgtbs.xml", ui));
  EXPECT_EQ(ReadFile(dir / "sgtbs.xml"),
            "<?xml version=\"1.0\"?>\n<SGTBS K=\"v\" DATE=\"2024-03-05T00:00:00Z\">\n  <SGTBSFIELDS>\n"
            "    <F CODE=\"X\" TBRTX=\"0\" VALUE=\"7\" />\n  </SGTBSFIELDS>\n</SGTBS>\n");
}

}  // namespace
}  // namespace tbm
