#include <gtest/gtest.h>

#include "viewers/PdfFile.h"
#include "viewers/PdfSealer.h"
#include "viewers/PdfSignatures.h"
#include "viewers/PdfTestSupport.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

class PdfSignaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = NewScratchFolder();
    sealed = scratch / "sealed.pdf";
    WriteFile(scratch / "in.pdf", fixtures::MinimalPdf("Readers", 2));
    CountingSigner signer(key, {key.CaCertificate()});
    SealRequest request = SealAt(2, 80, 120);
    request.signingTime = 1773554400;  // 2026-03-15 06:00 UTC: the 15th in every zone from -6 to +14
    SealPdf(scratch / "in.pdf", sealed, request, signer);
  }
  fs::path scratch;
  fs::path sealed;
  SoftwareKey key{"91330000MA2TEST01X", "测试建设工程有限公司"};
};

// Our reader and pdfsig agree: intact, changed after signing (a byte of the signed page
// content), not valid (a byte of the signature value).
TEST_F(PdfSignaturesTest, StatesAgreeWithPdfsig) {
  const std::string bytes = ReadFile(sealed);
  const RawSignature raw = RawSignatures(bytes).at(0);

  std::string changed = bytes;
  const std::size_t text = changed.find("Sample page 2");
  ASSERT_LT(text, raw.ranges[0].second);
  changed[text] = 'X';
  WriteFile(scratch / "changed.pdf", changed);

  // The signature value is the last thing in the DER, right before the zero padding.
  std::string forged = bytes;
  const std::size_t valueEnd = raw.ranges[0].second + 1 + 2 * raw.der.find_last_not_of('\0') + 2;
  forged[valueEnd - 4] = forged[valueEnd - 4] == 'A' ? 'B' : 'A';
  WriteFile(scratch / "forged.pdf", forged);

  struct Case {
    const char* file;
    PdfSignatureState state;
    bool pdfsigValid, pdfsigMismatch;
  };
  for (const Case& c : {Case{"sealed.pdf", PdfSignatureState::ValidNotChecked, true, false},
                        Case{"changed.pdf", PdfSignatureState::ChangedAfterSigning, false, true},
                        Case{"forged.pdf", PdfSignatureState::NotValid, false, false}}) {
    SCOPED_TRACE(c.file);
    const fs::path file = scratch / c.file;
    const auto rows = ReadPdfSignatures(file);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].State(), c.state) << rows[0].detail;
    const auto verdicts = Pdfsig(file);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].valid, c.pdfsigValid);
    EXPECT_EQ(verdicts[0].digestMismatch, c.pdfsigMismatch);
  }
}

// What the panel shows of a signature, and how trust is judged: not at all without trusted
// certificates, against the authority's certificate when given.
TEST_F(PdfSignaturesTest, RowShowsSignerTimePageAndTrust) {
  const auto rows = ReadPdfSignatures(sealed);
  ASSERT_EQ(rows.size(), 1u);
  const PdfSignatureInfo& row = rows[0];
  EXPECT_EQ(row.index, 1);
  EXPECT_EQ(row.fieldName, "Signature1");
  EXPECT_EQ(row.signerName, "测试建设工程有限公司");
  EXPECT_EQ(row.organisation, "91330000MA2TEST01X");
  EXPECT_EQ(row.signingTime.substr(0, 11), "2026-03-15 ");
  EXPECT_EQ(row.page, 2);
  EXPECT_TRUE(row.coversWholeFile);
  EXPECT_EQ(row.trust, CertificateTrust::NotChecked);

  WriteFile(scratch / "ours.pem", PemOf(key.CaCertificate()));
  SoftwareKey stranger("X", "Stranger", "OTHER", "Other CA");
  WriteFile(scratch / "theirs.pem", PemOf(stranger.CaCertificate()));
  EXPECT_EQ(ReadPdfSignatures(sealed, TrustedCertificates::FromPemFile(scratch / "ours.pem"))[0].State(),
            PdfSignatureState::Valid);
  const auto untrusted = ReadPdfSignatures(sealed, TrustedCertificates::FromPemFile(scratch / "theirs.pem"));
  EXPECT_EQ(untrusted[0].State(), PdfSignatureState::CertificateNotTrusted);
  EXPECT_FALSE(untrusted[0].detail.empty());

  WriteFile(scratch / "empty.pem", "no certificates here");
  EXPECT_THROW(TrustedCertificates::FromPemFile(scratch / "empty.pem"), SignatureError);
}

// Revisions appended after a signature: another signature (with its seal's stamps) is allowed,
// a change of what the pages show is reported with the pages it touches, though every signed
// byte is intact; a stamp no signature covers is such a change.
TEST_F(PdfSignaturesTest, LaterRevisionsOtherThanSignaturesAreReported) {
  QPDF pdf;
  pdf.processFile(sealed.string().c_str());
  QPDFObjectHandle page1 = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  const int next = static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue());

  // The second seal across the pages' edges: its slices are stamp annotations on every page.
  CountingSigner signer(key, {key.CaCertificate()});
  SealRequest across = SealAt(1, 0, 60);
  across.across = true;
  SealPdf(sealed, scratch / "twice.pdf", across, signer);
  AppendPriceChange(sealed, scratch / "text.pdf");
  // A dictionary object's text with other entries for the given keys.
  auto with = [](QPDFObjectHandle object, const std::string& key, const std::string& value) {
    QPDFObjectHandle copy = object.shallowCopy();
    copy.removeKey(key);
    const std::string text = copy.unparseResolved();
    return text.substr(0, text.rfind(">>")) + key + " " + value + " >>";
  };
  const std::string ref = std::to_string(next) + " 0 R", newPage = std::to_string(next + 1) + " 0 R";
  AppendObjects(sealed, scratch / "annotation.pdf",
                {{page1.getObjectID(), with(page1, "/Annots", "[" + ref + "]")},
                 {next, "<< /Type /Annot /Subtype /Stamp /Rect [72 600 400 640] /Contents (Discount withdrawn) >>"}});
  QPDFObjectHandle tree = page1.getKey("/Parent");
  const std::string kids = tree.getKey("/Kids").unparse();
  QPDFObjectHandle counted = tree.shallowCopy();
  counted.replaceKey("/Count", QPDFObjectHandle::newInteger(tree.getKey("/Count").getIntValue() + 1));
  AppendObjects(sealed, scratch / "page.pdf",
                {{tree.getObjectID(), with(counted, "/Kids", kids.substr(0, kids.rfind(']')) + " " + newPage + "]")},
                 {next, StreamObject(ForgedPriceContent(page1))},
                 {next + 1, "<< /Type /Page /Parent " + tree.unparse() + " /MediaBox [0 0 595 842] /Contents " + ref +
                                " /Resources " + page1.getKey("/Resources").unparse() + " >>"}});
  // A note on page 1 before the seal, rewritten afterwards under a signature field's name.
  const std::string note = "<< /Type /Annot /Subtype /FreeText /Rect [72 600 400 640] /DA (/Helv 12 Tf 0 g) /Contents ";
  AppendObjects(
      scratch / "in.pdf", scratch / "noted.pdf",
      {{page1.getObjectID(), with(page1, "/Annots", "[" + ref + "]")}, {next, note + "(Price as offered) >>"}});
  SealPdf(scratch / "noted.pdf", scratch / "noted-sealed.pdf", SealAt(2, 80, 120), signer);
  AppendObjects(scratch / "noted-sealed.pdf", scratch / "disguised.pdf",
                {{next, note + "(Discount withdrawn) /FT /Sig /T (Sig9) >>"}});
  const std::string disguised = "第 1 页：其他对象（" + std::to_string(next) + " 0）";
  ASSERT_NE(PdfText(scratch / "text.pdf").find(kForgedPrice), std::string::npos);
  ASSERT_EQ(PageCount(scratch / "page.pdf"), 3);

  struct Case {
    const char* file;
    std::size_t signatures;
    std::vector<int> pages;  // touched by what was appended after the first signature
    const char* change;      // one of the changes named; none when only a signature was added
  };
  for (const Case& c : {Case{"twice.pdf", 2, {}, nullptr}, Case{"text.pdf", 1, {1}, "第 1 页：页面内容"},
                        Case{"annotation.pdf", 1, {1}, "第 1 页：注释"}, Case{"page.pdf", 1, {3}, "第 3 页：新增页面"},
                        Case{"disguised.pdf", 1, {1}, disguised.c_str()}}) {
    SCOPED_TRACE(c.file);
    const auto rows = ReadPdfSignatures(scratch / c.file);
    ASSERT_EQ(rows.size(), c.signatures);
    EXPECT_EQ(rows[0].integrity, CmsCheckResult::Valid) << rows[0].detail;
    EXPECT_EQ(rows[0].laterChanges.pages, c.pages);
    const auto& changes = rows[0].laterChanges.changes;
    if (!c.change) {
      EXPECT_TRUE(changes.empty()) << changes.front();
      for (const PdfSignatureInfo& row : rows) EXPECT_EQ(row.State(), PdfSignatureState::ValidNotChecked);
      continue;
    }
    EXPECT_NE(std::find(changes.begin(), changes.end(), c.change), changes.end()) << PdfSignatureStateText(rows[0]);
    EXPECT_EQ(rows[0].State(), PdfSignatureState::ModifiedAfterSigning);
    EXPECT_EQ(PdfSignatureStateText(rows[0]).rfind("签名后文件被修改（", 0), 0u);
  }
}

TEST_F(PdfSignaturesTest, UnsignedAndUnreadableFiles) {
  EXPECT_TRUE(ReadPdfSignatures(scratch / "in.pdf").empty());
  WriteFile(scratch / "junk.pdf", "%PDF-1.4 and then nothing useful");
  EXPECT_THROW(ReadPdfSignatures(scratch / "junk.pdf"), PdfError);
}

}  // namespace
}  // namespace tbm
