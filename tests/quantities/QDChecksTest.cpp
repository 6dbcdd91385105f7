// The section check, and both checks where they count: adding a file under the bid's
// bill-of-quantities folder, with the messages the person reads and nothing changed when a
// check fails.
#include <gtest/gtest.h>

#include "QDTestFiles.h"
#include "core/Gbk.h"
#include "core/XmlUtil.h"
#include "fixtures/SampleTender.h"
#include "quantities/QDChecks.h"
#include "quantities/QDProjectCheck.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "workspace/BidSession.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::string Mismatch(const std::string& bdbh, const std::string& number, const std::string& bdmc,
                     const std::string& name) {
  // The exact section-mismatch text: tender number, bill number, tender name, bill name, each
  // quoted on its own \r\n line in that order.
  return "投标清单的项目编号与名称，与招标书中的标段编号与名称不一致：\r\n招标书标段编号  =\"" + bdbh +
         "\"\r\n投标清单项目编号=\"" + number + "\"\r\n招标书标段名称  =\"" + bdmc + "\"\r\n投标清单项目名称=\"" +
         name + "\"\r\n";
}

// The first n characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size(); ++end) {
    // A byte whose top two bits are not 10 starts a character, and the loop stops on the start
    // byte of character n, so end is the byte length of the first n characters. For "a中b" with n =
    // 2 it stops at 'b', index 4, giving "a中"; with n or fewer characters end reaches the size and
    // the whole text is kept.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && count++ == n) break;
  }
  return text.substr(0, end);
}

// A report as the add message shows it: whole up to 200 bytes in GBK, else its first 196
// characters and the marker.
std::string Shortened(const std::string& report) {
  // The size is measured in GBK bytes but the cut is made in characters, so a 104-character report
  // of 201 GBK bytes is over the limit, yet its first 196 characters are all of it and only the
  // marker is added.
  return Utf8ToGbk(report).size() <= 200 ? report : FirstCharacters(report, 196) + "\r\n...";
}

class QDChecksTest : public AppTest {
 protected:
  fs::path Write(const std::string& name, const std::string& content) {
    const fs::path file = scratch / name;
    WriteFile(file, content);
    return file;
  }
};

TEST_F(QDChecksTest, SectionCheckComparesNumberAndNameExactly) {
  const std::string number = "LP2026-0317-SG01", name = "临平区星桥小学迁建工程施工";
  const std::string zhejiang = MinimalZhejiang(number, name);
  struct Case {
    const char* label;
    std::string xml;
    std::string bdbh, bdmc;
    std::string message;  // empty when the check passes
  };
  // Comparison is exact: a trailing space or a different letter case fails, a number missing on
  // both sides matches, and a bill of another standard reads an empty number and name.
  const Case cases[] = {
      {"same section", zhejiang, number, name, ""},
      {"number missing in the bill", Replaced(zhejiang, "项目编号=\"" + number + "\" ", ""), number, name,
       Mismatch(number, "", name, name)},
      {"number missing on both sides", Replaced(zhejiang, "项目编号=\"" + number + "\" ", ""), "", name, ""},
      {"trailing blank", zhejiang, number, name + " ", Mismatch(number, number, name + " ", name)},
      {"letter case", zhejiang, "lp2026-0317-sg01", name, Mismatch("lp2026-0317-sg01", number, name, name)},
      {"Hangzhou, from the document element", MinimalHangzhou(), number, name, ""},
      {"Hangzhou, other section", MinimalHangzhou(), "LP2026-0317-SG02", name,
       Mismatch("LP2026-0317-SG02", number, name, name)},
      {"another standard", "<工程量清单 项目编号=\"" + number + "\"/>", number, name, Mismatch(number, "", name, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pugi::xml_document config;
    XmlNode xmxx = config.append_child("XMXX");
    // The check takes the tender's section from these two attributes of the XMXX node.
    SetAttr(xmxx, "BDBH", c.bdbh);
    SetAttr(xmxx, "BDMC", c.bdmc);
    const QDProjectResult result = CheckQDProject(Write("bill.xml", c.xml), xmxx, nullptr);
    // A pass and an empty message must go together.
    EXPECT_EQ(result.passed, c.message.empty());
    EXPECT_EQ(result.message, c.message);
  }
}

// Adding under TBS/SWBBF/GCLQD of a bid made from the sample tender, whose section is
// LP2026-0317-SG01 "临平区星桥小学迁建工程施工", with the checks the program installs.
class AddBillTest : public QDChecksTest {
 protected:
  // Creates a bid from the sample tender and loads it into the session, then clears the load
  // messages so each test sees only its own.
  void SetUp() override {
    QDChecksTest::SetUp();
    bid = MakeSampleBid(Workspace(), scratch / "bids");
    ASSERT_TRUE(session.LoadTBS(bid, ui));
    ui.messages.clear();
  }
  ContentNode& Folder() { return *FindNodeByPath(*session.Tree(), "TBS/SWBBF/GCLQD"); }
  bool Add(const fs::path& file) {
    // The scripted UI answers the file dialog with the queued path, and AddFileToNode then runs
    // the installed checks on that file.
    ui.openFiles.push_back(file);
    return session.AddFileToNode(Folder(), ui);
  }

  fs::path bid;
  std::vector<std::string> log;
  // The logger lambda writes into log, which is declared before session and so is constructed
  // before any check can call it.
  BidSession session{
      Workspace(), {}, MakeQuantityChecks(app.TempDir, [this](const std::string& t) { log.push_back(t); })};
  ScriptedUserInterface ui;
};

TEST_F(AddBillTest, ConformingBillsOfTheSectionAreAdded) {
  ASSERT_TRUE(Add(ThreeUnitsBill()));
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{"添加文件成功！"});
  EXPECT_EQ(Folder().children.back()->caption, "投标工程量清单文件");
  // The stored copy must equal the source byte for byte and still pass xmllint against the
  // Zhejiang schema.
  const auto stored = session.LinkedFile(Folder().children.back()->element);
  ASSERT_TRUE(stored);
  EXPECT_EQ(ReadFile(*stored), ReadFile(ThreeUnitsBill()));
  EXPECT_TRUE(XmllintAccepts(*stored, fs::path(TBM_SCHEMA_DIR) / "XSD_ZJ.xsd"));

  // The bill the sample bidder's estimating program exports belongs to the same section.
  EXPECT_TRUE(Add(Write("bidder.xml", fixtures::SampleBillXml(true))));
  EXPECT_EQ(Folder().children.size(), 2u);
  // Validator failures are logged, so an empty log means the checks ran without such a failure.
  EXPECT_TRUE(log.empty());
}

TEST_F(AddBillTest, RefusedBillsLeaveTheBidAsItWas) {
  const std::string zj = MinimalZhejiang();
  // 200 N's as an element name make the undeclared-element report long enough to be cut.
  const std::string longName(200, 'N');
  // The bill is cut just before 项目数据信息 and closed at once, so the required content there is
  // missing.
  const std::string missingData = zj.substr(0, zj.find("  <项目数据信息>")) + "</浙江省建设工程计价成果文件数据标准>\n";
  const std::string xsd = "投标工程量清单不符合规范定义(XSD)。\r\n信息为：\r\n";
  const std::string report = "接口文件不符合标准接口规范：\r\n\r\n";
  const std::string allSix =
      "该位置未出现标准接口规范中定义的结点：建设项目招标信息表或建设项目招标控制价信息表或建设项目投标报价信息表或"
      "建设项目竣工结算价信息表或项目附加信息表或项目数据信息";
  struct Case {
    const char* label;
    std::string xml;
    std::vector<std::string> texts;
    const char* caption;
    MsgIcon icon;
  };
  // "not XML at all" keeps an empty first text, which is filled in below with the message naming
  // the file's real path.
  const Case cases[] = {
      {"unsupported standard", "<工程量清单/>", {"不支持的工程量清单标准！"}, "提示", MsgIcon::Information},
      {"not XML at all", "<<<", {"", "不支持的工程量清单标准！"}, "提示", MsgIcon::Information},
      // The standard is told by the document element; the check tells a fault further on.
      {"not well-formed inside",
       Replaced(zj, "    </单位工程列表>\n", ""),
       {xsd + "装载XML文件<FILE>出错!\r\n第15行\r\n结点'单位工程列表'（第9行）的结束标记不匹配：遇到的是'项目数据信息'"
              "的结束标记"},
       "禁止添加",
       MsgIcon::Error},
      {"short report, shown whole",
       Replaced(zj, "  <项目数据信息>\n", "  <未知表/>\n  <项目数据信息>\n"),
       {xsd + report + "第4行\r\n'未知表'该结点在标准接口规范中未定义"},
       "禁止添加",
       MsgIcon::Error},
      // 201 bytes in GBK but 104 characters: all of it stays, and the marker follows.
      {"report just over 200 bytes",
       missingData,
       {xsd + report + "第4行\r\n" + allSix + "\r\n..."},
       "禁止添加",
       MsgIcon::Error},
      {"long report, cut to 196 characters",
       Replaced(zj, "  <项目数据信息>\n", "  <" + longName + "/>\n  <项目数据信息>\n"),
       {xsd + FirstCharacters(report + "第4行\r\n'" + longName + "'该结点在标准接口规范中未定义", 196) + "\r\n..."},
       "禁止添加",
       MsgIcon::Error},
      {"other section",
       MinimalZhejiang("LP2026-0317-SG02"),
       {"投标工程量清单与招标项目不匹配！\r\n" +
        Mismatch(fixtures::kSampleBdbh, "LP2026-0317-SG02", fixtures::kSampleBdmc, fixtures::kSampleBdmc)},
       "禁止添加",
       MsgIcon::Error},
  };
  // Taken once before the loop, so every refused add is compared with the config as the bid was
  // loaded.
  const std::string configBefore = ReadFile(session.FConfigFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui.messages.clear();
    const fs::path file = Write("refused.xml", c.xml);
    EXPECT_FALSE(Add(file));
    std::vector<std::string> expected = c.texts;
    if (expected.front().empty())
      expected.front() = "装载XML文件<" + file.string() + ">出错!\r\n第1行\r\n文件中没有XML结点";
    for (std::string& text : expected)
      if (const auto at = text.find("<FILE>"); at != std::string::npos)
        text = xsd + Shortened(text.substr(xsd.size()).replace(at - xsd.size(), 6, "<" + file.string() + ">"));
    EXPECT_EQ(ui.Texts(), expected);
    EXPECT_EQ(ui.Last()->caption, c.caption);
    EXPECT_EQ(ui.Last()->flags.icon, c.icon);
    // Each refusal must leave the config, the bill folder on disk, the tree and the modified flag
    // as they were.
    EXPECT_EQ(ReadFile(session.FConfigFile()), configBefore);
    EXPECT_FALSE(fs::exists(session.FWorkDir() / "TBS" / "SWBBF" / "GCLQD"));
    EXPECT_TRUE(Folder().children.empty());
    EXPECT_FALSE(session.IsModified());
  }
}

}  // namespace
}  // namespace tbm
