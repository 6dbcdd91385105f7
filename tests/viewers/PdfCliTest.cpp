#include <gtest/gtest.h>

#include "viewers/PdfTestSupport.h"

namespace tbm {

namespace fs = std::filesystem;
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
  std::string KeyArgs() const {
    return " --key " + Quote(scratch / "key.pem") + " --cert " + Quote(scratch / "cert.pem");
  }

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

// A text change appended after the seal fails the listing and is named; the version the
// signer saw can be written out and is intact on its own.
TEST_F(PdfCliTest, ChangeAfterSealIsNamedAndSignedVersionWrittenOut) {
  const fs::path out = scratch / "out.pdf";
  ASSERT_EQ(Cli("pdf seal " + Quote(scratch / "in.pdf") + " --page 1 --at 150,240 -o " + Quote(out) + KeyArgs()).status,
            0);
  const std::uint64_t sealedSize = fs::file_size(out);
  AppendPriceChange(out, out);

  auto list = Cli("pdf signatures " + Quote(out));
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.output.find("签名后文件被修改（第 1 页：页面内容）"), std::string::npos) << list.output;

  const fs::path version = scratch / "signed.pdf";
  auto written = Cli("pdf signed-version " + Quote(out) + " 1 -o " + Quote(version));
  ASSERT_EQ(written.status, 0) << written.output;
  EXPECT_EQ(ReadFile(version), ReadFile(out).substr(0, sealedSize));
  auto signedList = Cli("pdf signatures " + Quote(version));
  EXPECT_EQ(signedList.status, 0) << signedList.output;
  EXPECT_NE(signedList.output.find("签名有效，证书未验证\t覆盖整个文件"), std::string::npos) << signedList.output;

  // No such signature, or no number: nothing written.
  EXPECT_EQ(Cli("pdf signed-version " + Quote(out) + " 2 -o " + Quote(scratch / "none.pdf")).status, 1);
  EXPECT_EQ(Cli("pdf signed-version " + Quote(out) + " one -o " + Quote(scratch / "none.pdf")).status, 2);
  EXPECT_FALSE(fs::exists(scratch / "none.pdf"));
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

// A PDF with damage readers get over: a content stream whose /Length is three bytes short is
// sealed with every page's text as before; one whose first page cannot be read is refused with
// exit code 1 and the file byte for byte as it was.
TEST_F(PdfCliTest, DamagedPdfIsSealedWholeOrRefusedUntouched) {
  PdfPieces shortLength(fixtures::MinimalPdf("Command line", 3));
  shortLength.SkewStreamLength(7, -3);  // the first page's content
  WriteFile(scratch / "short.pdf", shortLength.Join());
  const std::vector<std::string> texts = {PageText(scratch / "short.pdf", 1), PageText(scratch / "short.pdf", 2),
                                          PageText(scratch / "short.pdf", 3)};
  ASSERT_NE(texts[0].find("Sample page 1"), std::string::npos);
  auto sealed = Cli("pdf seal " + Quote(scratch / "short.pdf") + " --page 1 --at 50,50" + KeyArgs());
  ASSERT_EQ(sealed.status, 0) << sealed.output;
  for (int page = 1; page <= 3; ++page) EXPECT_EQ(PageText(scratch / "short.pdf", page), texts[page - 1]);
  const auto verdicts = Pdfsig(scratch / "short.pdf");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].valid);

  PdfPieces unreadablePage(fixtures::MinimalPdf("Command line", 3));
  WriteFile(scratch / "page.pdf", unreadablePage.Join({{6, unreadablePage.OffsetOf(6) + 2}}));
  const auto before = FolderSnapshot(scratch);
  auto refused = Cli("pdf seal " + Quote(scratch / "page.pdf") + " --page 2 --at 50,50" + KeyArgs());
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("PDF 文件“page.pdf”已损坏"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("请先用 PDF 软件重新保存"), std::string::npos) << refused.output;
  EXPECT_EQ(FolderSnapshot(scratch), before);
}

TEST_F(PdfCliTest, UsageErrors) {
  const std::string in = Quote(scratch / "in.pdf");
  WriteFile(scratch / "bid.tbz", "not opened: the arguments are refused first");
  for (const std::string& args : std::vector<std::string>{
           "pdf", "pdf seal " + in + " --page 1 --at 50,50 --key " + Quote(scratch / "key.pem"),
           "pdf seal " + in + " TBS/JSBBF --page 1 --at 50,50" + KeyArgs(),    // a PDF has no nodes
           "pdf seal " + Quote(scratch / "bid.tbz") + " --page 1 --at 50,50",  // a bid needs one
           "pdf signatures " + Quote(scratch / "bid.tbz"), "pdf seal " + in + " --page 1 --at 50" + KeyArgs(),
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

// The road of a sealed bid on the command line: the sample tender, a new bid with its
// information and a PDF under the technical part, conversion, two seals on different pages
// with the demo token, generation and verification; the PDF taken out of the formal bid
// carries both signatures, valid for pdfsig.
TEST_F(PdfCliTest, SealedBidFromTenderToFormalBid) {
  const fs::path tender = scratch / "工程(招标).zbs";
  ASSERT_EQ(Cli("sample-tender " + Quote(tender)).status, 0);
  auto created = Cli("new " + Quote(tender));
  ASSERT_EQ(created.status, 0) << created.output;
  const std::string bid = created.output.substr(0, created.output.size() - 1);
  ASSERT_EQ(Cli("bidinfo " + Quote(bid) +
                " --set TBDWMC=杭州示范建设工程有限公司 --set XMJL=张工 --set XMJLZSBH=浙1330000 --set TBBJ=100"
                " --set AQWMSGF=1 --set GQ=300 --set KGRQ=2027-03-01 --set ZLMB=合格")
                .status,
            0);
  const std::string original = fixtures::MinimalPdf("Technical bid", 3);
  WriteFile(scratch / "技术标.pdf", original);
  ASSERT_EQ(Cli("add " + Quote(bid) + " TBS/JSBBF/JSBWJ " + Quote(scratch / "技术标.pdf")).status, 0);
  auto converted = Cli("convert " + Quote(bid));
  ASSERT_EQ(converted.status, 0) << converted.output;
  std::string tbz = converted.output.substr(0, converted.output.size() - 1);
  tbz = tbz.substr(tbz.rfind('\n') + 1);

  // The PDF's node path, as the tree prints it.
  std::string node;
  std::istringstream tree(Cli("tree " + Quote(tbz)).output);
  for (std::string line; std::getline(tree, line);)
    if (line.find("\tTBS/JSBBF/JSBWJ/") != std::string::npos && line.find("[file") != std::string::npos)
      node = line.substr(line.find("TBS/JSBBF/JSBWJ/"), line.find("\t[") - line.find("TBS/JSBBF/JSBWJ/"));
  ASSERT_FALSE(node.empty());

  WriteFile(scratch / "pin", "135790\n");
  const std::string key = " --token tbm-demo --pin-file " + Quote(scratch / "pin");
  ASSERT_EQ(Cli("token init-demo --pin-file " + Quote(scratch / "pin")).status, 0);
  for (const char* place : {" --page 1 --at 150,240", " --page 3 --at 60,60"}) {
    auto sealed = Cli("pdf seal " + Quote(tbz) + " " + node + place + key);
    ASSERT_EQ(sealed.status, 0) << sealed.output;
    EXPECT_EQ(sealed.output, tbz + "\n");
  }
  auto listed = Cli("pdf signatures " + Quote(tbz) + " " + node + key);
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("1\t杭州示范建设工程有限公司\t"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("第 3 页\t签名有效\t覆盖整个文件"), std::string::npos) << listed.output;

  auto generated = Cli("generate " + Quote(tbz) + key);
  ASSERT_EQ(generated.status, 0) << generated.output;
  const fs::path formalFile = scratch / "app" / "UserData" / "工程(正式投标书).tbs";
  ASSERT_NE(generated.output.find(formalFile.string() + "\n"), std::string::npos) << generated.output;
  auto verified = Cli("verify " + Quote(formalFile) + key);
  EXPECT_EQ(verified.status, 0) << verified.output;

  ASSERT_EQ(Cli("open " + Quote(formalFile) + " -d " + Quote(scratch / "opened") + key).status, 0);
  std::vector<fs::path> sealedPdfs;
  for (const auto& entry : fs::recursive_directory_iterator(scratch / "opened"))
    if (entry.is_regular_file() && ReadFile(entry.path()).compare(0, original.size(), original) == 0)
      sealedPdfs.push_back(entry.path());
  ASSERT_EQ(sealedPdfs.size(), 1u);
  const auto verdicts = Pdfsig(sealedPdfs[0]);
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_TRUE(verdicts[0].valid && verdicts[1].valid && verdicts[1].totalDocument);
  EXPECT_EQ(PageCount(sealedPdfs[0]), 3);
}

}  // namespace
}  // namespace tbm
