#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "core/Archive.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

// Runs tbm-cli with its own application folder inside the test's scratch folder.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch = test::NewScratchFolder(); }
  test::CommandResult Cli(const std::string& args) {
    return test::RunCommand(std::string(TBM_CLI) + " --app-dir " + test::Quote(scratch / "app") + " " + args);
  }
  fs::path scratch;
};

TEST_F(CliTest, SampleTenderThenNewBidsAreNumberedInUserData) {
  fs::path tender = scratch / "T.zbs";
  auto sample = Cli("sample-tender " + test::Quote(tender));
  ASSERT_EQ(sample.status, 0) << sample.output;
  ASSERT_TRUE(fs::is_regular_file(tender));

  auto first = Cli("new " + test::Quote(tender));
  ASSERT_EQ(first.status, 0) << first.output;
  fs::path userData = scratch / "app" / "UserData";
  EXPECT_EQ(first.output, (userData / "T(投标).tbt").string() + "\n");
  auto second = Cli("new " + test::Quote(tender));
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output, (userData / "T(1)(投标).tbt").string() + "\n");

  fs::path explicitTarget = scratch / "X.tbt";
  auto third = Cli("new " + test::Quote(tender) + " -o " + test::Quote(explicitTarget));
  ASSERT_EQ(third.status, 0) << third.output;
  EXPECT_EQ(third.output, explicitTarget.string() + "\n");
  EXPECT_FALSE(ListArchiveEntries(explicitTarget).empty());
}

TEST_F(CliTest, FailuresExitNonZeroWithAMessage) {
  auto missing = Cli("new " + test::Quote(scratch / "none.zbs"));
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find("请选择已发布的有效招标文件！"), std::string::npos) << missing.output;

  test::WriteFile(scratch / "junk.zbs", "not an archive");
  auto junk = Cli("new " + test::Quote(scratch / "junk.zbs"));
  EXPECT_NE(junk.status, 0);
  EXPECT_NE(junk.output.find("错误"), std::string::npos) << junk.output;

  EXPECT_EQ(Cli("no-such-command").status, 2);
  EXPECT_EQ(Cli("new").status, 2);
}

TEST_F(CliTest, SaveThatHitsAFileSizeLimitKeepsThePreviousBidIntact) {
  fs::path tender = scratch / "T.zbs";
  ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
  fs::path bid = scratch / "B.tbt";
  ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(bid)).status, 0);
  // Two incompressible files: each unpacks under the limit set below, the packed bid is over it.
  std::mt19937 random(7);
  for (const char* name : {"a.pdf", "b.pdf"}) {
    fs::path big = scratch / name;
    {
      std::ofstream out(big, std::ios::binary);
      for (int i = 0; i < 600 * 1024; ++i) out.put(static_cast<char>(random()));
    }
    ASSERT_EQ(Cli("add " + test::Quote(bid) + " TBS/JSBBF/JSBWJ " + test::Quote(big)).status, 0);
  }
  const std::string before = test::ReadFile(bid);
  ASSERT_GT(before.size(), 1200u * 1024);

  auto limited = test::RunCommand("prlimit --fsize=" + std::to_string(900 * 1024) + " " + TBM_CLI +
                                  " --app-dir " + test::Quote(scratch / "app") + " save " + test::Quote(bid));
  EXPECT_EQ(limited.status, 1) << limited.output;
  EXPECT_NE(limited.output.find(bid.filename().string()), std::string::npos) << "[" << limited.output << "]";
  EXPECT_EQ(test::ReadFile(bid), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("B.tbt", 0) == 0; }), 1)
      << "a partial file was left beside the bid";
}

}  // namespace
}  // namespace tbm
