// tbm-cli inspection: the bid's inspection list printed and priced from the command line.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "fixtures/SampleTender.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

// A printed row: XH, name, quantity, DJ, HJ by its path; the table lines by their code.
using Listing = std::map<std::string, std::vector<std::string>>;

Listing ParseListing(const std::string& output) {
  Listing rows;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (line.find('\t') == std::string::npos || fields.empty()) continue;  // messages
    const std::string key = fields.front();
    fields.erase(fields.begin());
    rows[key] = fields;
  }
  return rows;
}

// What a terminal shows of each line: a carriage return goes back to the line's start and
// what follows overwrites what was there.
std::vector<std::string> ScreenLines(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (char c : output) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < line.size()) line[column] = c;
      else line.push_back(c);
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

class InspectionCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = test::NewScratchFolder();
    const fs::path tender = scratch / "T.zbs";
    ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
    bid = scratch / "B.tbt";
    ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(bid)).status, 0);
  }
  test::CommandResult Cli(const std::string& args) {
    return test::RunCommand(std::string(TBM_CLI) + " --app-dir " + test::Quote(scratch / "app") + " " + args);
  }
  test::CommandResult Inspection(const std::string& args) { return Cli("inspection " + test::Quote(bid) + args); }
  Listing Rows(const std::string& args = "") {
    auto listed = Inspection(args);
    EXPECT_EQ(listed.status, 0) << listed.output;
    return ParseListing(listed.output);
  }
  fs::path scratch, bid;
};

TEST_F(InspectionCliTest, PrintsBothTablesWithDefaultsAndOneOnRequest) {
  Listing rows = Rows();
  // 序号, 名称, 数量, 单价, 合价: the first line of the first group, as the tender lists it.
  EXPECT_EQ(rows["JC1/1/1"], (std::vector<std::string>{"1", "单桩竖向抗压静载试验", "3", "0.0", "0.0"}));
  EXPECT_EQ(rows["JC1/1"], (std::vector<std::string>{"一", "地基基础检测", "", "", "0.0"}));
  EXPECT_EQ(rows["JC2/2/2"], (std::vector<std::string>{"2", "建筑物沉降观测", "36", "0.0", "0.0"}));
  EXPECT_EQ(rows["JC1"], (std::vector<std::string>{"HJ=", "TBRQ="}));
  EXPECT_EQ(rows.count("JC2"), 1u);

  Listing monitoring = Rows(" --table JC2");
  EXPECT_EQ(monitoring.count("JC1/1/1"), 0u);
  EXPECT_EQ(monitoring.count("JC2/1/1"), 1u);
  EXPECT_EQ(Inspection(" --table JC3").status, 2);
}

TEST_F(InspectionCliTest, AUnitPriceIsStoredWithItsLineTotalAndTheTotalsAboveGrowBySavingTheBid) {
  ASSERT_EQ(Inspection(" --price JC1/1/2=2").status, 0);  // 86 x 2 = 172 in the same group
  Listing before = Rows();
  ASSERT_EQ(before["JC1/1"][4], "172");

  auto priced = Inspection(" --price JC1/1/1=12.5");
  ASSERT_EQ(priced.status, 0) << priced.output;
  Listing after = Rows();  // read back from the saved bid
  EXPECT_EQ(after["JC1/1/1"], (std::vector<std::string>{"1", "单桩竖向抗压静载试验", "3", "12.5", "37.5"}));
  EXPECT_EQ(after["JC1/1"][4], "209.5");
  EXPECT_EQ(after["JC1"][0], "HJ=209.5");
  EXPECT_NE(after["JC1"][1], "TBRQ=");
  EXPECT_EQ(after["JC2"], before["JC2"]);

  // Six significant digits; the line total from the price as typed: 3 x 12345.67.
  ASSERT_EQ(Inspection(" --price JC1/1/1=12345.67").status, 0);
  after = Rows();
  EXPECT_EQ(after["JC1/1/1"][3], "12345.7");
  EXPECT_EQ(after["JC1/1/1"][4], "37037");

  // A line total entered directly.
  ASSERT_EQ(Inspection(" --total JC1/3=100").status, 0);
  EXPECT_EQ(Rows()["JC1/3"][4], "100");
}

TEST_F(InspectionCliTest, RefusedEditsLeaveTheBidFileAsItWas) {
  ASSERT_EQ(Inspection(" --price JC1/1/1=12.5").status, 0);
  const std::string bytes = test::ReadFile(bid);
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {" --price JC1/1/1=-1", "请输入正确的单价！"},
      {" --price JC1/1/1=abc", "请输入正确的单价！"},
      {" --total JC1/1/1=-5", "请输入正确的合价！"},
      // Two totals a number holds whose sum it does not.
      {" --total JC1/1/1=1.7e308 --total JC1/1/2=1.7e308", "请输入正确的合价！"},
      {" --price JC1/1/1=5e307 --total JC1/1/2=1.7e308", "请输入正确的合价！"},
      // A refusal after an accepted edit keeps the accepted one out too.
      {" --price JC1/1/2=3 --price JC1/1/3=-1", "请输入正确的单价！"},
      {" --price JC1/1=5", "JC1/1 是分组行，不能报价"},
      {" --price JC1/9/9=5", "清单中没有这一行：JC1/9/9"},
      {" --price JC1/1/1", "--price 需要 ROW-PATH=VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto refused = Inspection(c.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
    EXPECT_EQ(test::ReadFile(bid), bytes);
  }
  EXPECT_EQ(Rows()["JC1/1/1"][3], "12.5");
}

TEST_F(InspectionCliTest, TheNoteOnAQuantityThatIsNoNumberHasALineOfItsOwnOnATerminal) {
  // A bid whose list gives 深层水平位移 (JC2/1/2) the quantity 八.
  const fs::path seed = scratch / "seed";
  fixtures::WriteSampleSeed(seed);
  const fs::path listFile = seed / "TBS/TBJJCGL/TBJJCQD.xml";
  std::string xml = test::ReadFile(listFile);
  xml.replace(xml.find(R"(SL="8")"), 6, R"(SL="八")");
  test::WriteFile(listFile, xml);
  const fs::path tender = scratch / "T8.zbs";
  fixtures::PackSeed(seed, tender, fixtures::kTenderPassword);
  bid = scratch / "B8.tbt";
  ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(bid)).status, 0);

  // On a terminal the opening and the saving of the bid draw their progress.
  const std::string command = std::string(TBM_CLI) + " --app-dir " + test::Quote(scratch / "app") + " inspection " +
                              test::Quote(bid) + " --price JC2/1/2=6";
  const auto priced = test::RunCommand("script -qec " + test::Quote(command) + " /dev/null </dev/null");
  ASSERT_EQ(priced.status, 0) << priced.output;

  const std::string note = "检（监）测清单: JC2/1/2：数量不是数字，合价按 0 计";
  std::vector<std::string> lines;
  for (const std::string& line : ScreenLines(priced.output))
    if (!line.empty()) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u) << priced.output;
  // Told once for the entry, before the listing, and once under its row.
  EXPECT_EQ(lines.front(), note);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i] == note || lines[i].starts_with("JC2"));
    if (lines[i].starts_with("JC2/1/2\t")) {
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1], note);
    }
  }
  EXPECT_TRUE(lines.back().starts_with("JC2\tHJ=0\tTBRQ=")) << lines.back();
}

TEST_F(InspectionCliTest, OnlyTheListOfAnEditableBidCanBePriced) {
  const fs::path tbz = scratch / "B.tbz";
  fs::copy_file(bid, tbz);
  const std::string bytes = test::ReadFile(tbz);
  auto refused = Cli("inspection " + test::Quote(tbz) + " --price JC1/1/1=1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("只有可编辑投标文件 (.tbt) 的检（监）测清单可以报价"), std::string::npos)
      << refused.output;
  EXPECT_EQ(test::ReadFile(tbz), bytes);
  // Printing works on any bid.
  EXPECT_EQ(Cli("inspection " + test::Quote(tbz)).status, 0);
}

}  // namespace
}  // namespace tbm
