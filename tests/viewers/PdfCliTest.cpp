#include <gtest/gtest.h>

#include "viewers/PdfTestSupport.h"

namespace tbm {
namespace {

using namespace test;

class PdfCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = NewScratchFolder();
    WriteFile(scratch / "key.pem", PemOf(key.PrivateKey()));
    WriteFile(scratch / "cert.pem", PemOf(key.Certificate()) + PemOf(key.CaCertificate()));
    WriteFile(scratch / "ca.pem", PemOf(key.CaCertificate()));
    WriteFile(scratch / "in.pdf", fixtures::MinimalPdf("Command line", 3));
  }
  CommandResult Cli(const std::string& args, const std::string& prefix = "") {
    return RunCommand(prefix + std::string(TBM_CLI) + " --app-dir " + Quote(scratch / "app") + " " + args);
  }
  std::string KeyArgs() const { return " --key " + Quote(scratch / "key.pem") + " --cert " + Quote(scratch / "cert.pem"); }

  fs::path scratch;
  SoftwareKey key{"91330000MA2TEST01X", "命令行测试有限公司"};
};

TEST_F(PdfCliTest, SealTwiceThenListTheSignatures) {
  const fs::path out = scratch / "out.pdf";
  auto first = Cli("pdf seal " + Quote(scratch / "in.pdf") + " --page 1 --at 150,240 -o " + Quote(out) + KeyArgs());
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(first.output, out.string() + "\n");
  auto second = Cli("pdf seal " + Quote(out) + " --at 0,100 --across" + KeyArgs());  // in place
  ASSERT_EQ(second.status, 0) << second.output;

  auto list = Cli("pdf signatures " + Quote(out) + " --trusted " + Quote(scratch / "ca.pem"));
  ASSERT_EQ(list.status, 0) << list.output;
  std::istringstream lines(list.output);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> columns;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) columns.push_back(cell);
    rows.push_back(columns);
  }
  ASSERT_EQ(rows.size(), 2u) << list.output;
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(rows[i].size(), 6u) << list.output;
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    EXPECT_EQ(rows[i][1], "命令行测试有限公司（91330000MA2TEST01X）");
    EXPECT_EQ(rows[i][3], "第 1 页");
    EXPECT_EQ(rows[i][4], "签名有效");
  }
  EXPECT_EQ(rows[0][5], "未覆盖整个文件");
  EXPECT_EQ(rows[1][5], "覆盖整个文件");

  // pdfsig agrees, and a signature changed after signing makes the listing fail.
  const auto verdicts = Pdfsig(out);
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_TRUE(verdicts[0].valid && verdicts[1].valid && verdicts[1].totalDocument);
  std::string bytes = ReadFile(out);
  bytes[bytes.find("Sample page 3")] = 'X';
  WriteFile(out, bytes);
  auto changed = Cli("pdf signatures " + Quote(out));
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.output.find("签名后文件已被修改"), std::string::npos) << changed.output;
}

// A disk that fills up while sealing in place (a file-size limit stands in for it): an error,
// and the PDF as it was with nothing left beside it.
TEST_F(PdfCliTest, FullDiskLeavesThePdfAsItWas) {
  const auto before = FolderSnapshot(scratch);
  auto full = Cli("pdf seal " + Quote(scratch / "in.pdf") + " --page 1 --at 50,50" + KeyArgs(), "ulimit -f 16; ");
  EXPECT_EQ(full.status, 1) << full.output;
  EXPECT_NE(full.output.find("无法写入文件"), std::string::npos) << full.output;
  EXPECT_EQ(FolderSnapshot(scratch), before);
}

TEST_F(PdfCliTest, UsageErrors) {
  const std::string in = Quote(scratch / "in.pdf");
  for (const std::string& args : std::vector<std::string>{"pdf", "pdf seal " + in + " --page 1 --at 50,50",  // no key
                                 "pdf seal " + in + " --page 1 --at 50" + KeyArgs(),
                                 "pdf seal " + in + " --at 50,50" + KeyArgs(), "pdf signatures", "pdf frobnicate"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli(args).status, 2);
  }
  WriteFile(scratch / "other-key.pem", PemOf(SoftwareKey("X", "Other").PrivateKey()));
  auto mismatch = Cli("pdf seal " + in + " --page 1 --at 50,50 --key " + Quote(scratch / "other-key.pem") + " --cert " +
                      Quote(scratch / "cert.pem"));
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_NE(mismatch.output.find("私钥与签名证书不符"), std::string::npos) << mismatch.output;
}

}  // namespace
}  // namespace tbm
