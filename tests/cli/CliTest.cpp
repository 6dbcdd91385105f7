#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tbm
