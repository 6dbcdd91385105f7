// tbm-cli respond: the technical response listed and written from the command line.
#include <gtest/gtest.h>

#include "fixtures/SampleTender.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

// Tests the CLI's respond command by running the built binary and checking its printed text. SetUp
// builds a sample tender, creates an editable .tbt bid from it, adds a six-page PDF under
// TBS/JSBBF/JSBWJ, then copies the bid to a .tbz, since respond refuses .tbt files. Every call
// passes an --app-dir under the test's scratch folder. One test writes pages and lists them back;
// the other compares both files' bytes after refused calls. Contains is a plain substring test on
// command output.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RespondCliTest : public ::testing::Test {
 protected:
  // The order matters: the PDF is added to the .tbt before the copy, so the .tbz already lists it.
  void SetUp() override {
    scratch = test::NewScratchFolder();
    const fs::path tender = scratch / "T.zbs";
    ASSERT_EQ(Cli("sample-tender " + test::Quote(tender)).status, 0);
    tbt = scratch / "B.tbt";
    ASSERT_EQ(Cli("new " + test::Quote(tender) + " -o " + test::Quote(tbt)).status, 0);
    const fs::path report = scratch / "施工组织设计.pdf";
    // Six pages is the count behind the "6 页" listing and the note about page 9.
    test::WriteFile(report, fixtures::MinimalPdf("Construction plan", 6));
    ASSERT_EQ(Cli("add " + test::Quote(tbt) + " TBS/JSBBF/JSBWJ " + test::Quote(report)).status, 0);
    // A bid ready for sealing has the same layout as the editable one.
    tbz = scratch / "B.tbz";
    fs::copy_file(tbt, tbz);
  }
  test::CommandResult Cli(const std::string& args) {
    return test::RunCommand(std::string(TBM_CLI) + " --app-dir " + test::Quote(scratch / "app") + " " + args);
  }
  // A non-empty args must start with a space, as it is appended directly after the quoted path.
  test::CommandResult Respond(const fs::path& bid, const std::string& args = "") {
    return Cli("respond " + test::Quote(bid) + args);
  }
  fs::path scratch, tbt, tbz;
};

TEST_F(RespondCliTest, WritesPagesLikeTheDialogAndListsThemFromTheSavedBid) {
  auto listed = Respond(tbz);
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_TRUE(Contains(listed.output, "文件\t施工组织设计.pdf\t6 页\n")) << listed.output;
  EXPECT_TRUE(Contains(listed.output, "JSB0101\t施工方案与技术措施\n")) << listed.output;
  EXPECT_TRUE(Contains(listed.output, "ZXB0103\t项目负责人业绩\n")) << listed.output;
  EXPECT_FALSE(Contains(listed.output, "\t施工组织设计.pdf\t3")) << listed.output;

  // Full-width digits and punctuation are typed here; the output shows "3,4-5", so the command
  // turns them into ASCII.
  auto written = Respond(tbz, " JSB0101 施工组织设计.pdf ３，４－５");
  ASSERT_EQ(written.status, 0) << written.output;
  EXPECT_TRUE(Contains(written.output, "JSB0101\t施工方案与技术措施\t施工组织设计.pdf\t3,4-5")) << written.output;
  // Pages beyond the file are stored as typed, with a word about them.
  written = Respond(tbz, " JSB0102 施工组织设计.pdf 2,9");
  ASSERT_EQ(written.status, 0) << written.output;
  EXPECT_TRUE(Contains(written.output, "第 9 页不在文件中（文件共 6 页）")) << written.output;

  // This listing reads the saved .tbz, where each stored file and page range sits on a tab-led
  // line under its factor.
  listed = Respond(tbz);
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_TRUE(Contains(listed.output, "JSB0101\t施工方案与技术措施\n\t施工组织设计.pdf\t3,4-5\n")) << listed.output;
  EXPECT_TRUE(Contains(listed.output, "JSB0102\t质量管理体系与措施\n\t施工组织设计.pdf\t2,9\n")) << listed.output;
}

TEST_F(RespondCliTest, RefusalsLeaveTheBidFileAsItWas) {
  ASSERT_EQ(Respond(tbz, " JSB0101 施工组织设计.pdf 1").status, 0);
  // Snapshots are taken after one accepted write, so each refusal is checked against a bid that
  // already holds a response.
  const std::string bytes = test::ReadFile(tbz);
  const std::string editable = test::ReadFile(tbt);
  struct Case {
    fs::path bid;
    const char* args;
    int status;
    const char* message;
  };
  // Refused content exits with 1 and a missing argument with 2; JSB01 names a subject, which is
  // reported like an unknown factor code.
  const Case cases[] = {
      {tbz, " NOSUCH 施工组织设计.pdf 1", 1, "评标步骤中没有代码为 NOSUCH 的评审因素"},
      {tbz, " JSB0101 其他.pdf 1", 1, "响应文件列表中没有文件“其他.pdf”"},
      {tbz, " JSB01 施工组织设计.pdf 1", 1, "评标步骤中没有代码为 JSB01 的评审因素"},  // a subject
      {tbt, " JSB0101 施工组织设计.pdf 1", 1, "投标响应只用于待签章投标书 (.tbz) 和正式投标书 (.tbs)"},
      {tbt, "", 1, "投标响应只用于待签章投标书 (.tbz) 和正式投标书 (.tbs)"},
      {tbz, " JSB0101 施工组织设计.pdf", 2, "respond FILE FACTOR-CODE FILE-NAME PAGES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto refused = Respond(c.bid, c.args);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_TRUE(Contains(refused.output, c.message)) << refused.output;
    // Both files are compared in every case, so a refusal aimed at one bid must not touch the
    // other.
    EXPECT_EQ(test::ReadFile(tbz), bytes);
    EXPECT_EQ(test::ReadFile(tbt), editable);
  }
}

}  // namespace
}  // namespace tbm
