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

TEST_F(PdfSignaturesTest, UnsignedAndUnreadableFiles) {
  EXPECT_TRUE(ReadPdfSignatures(scratch / "in.pdf").empty());
  WriteFile(scratch / "junk.pdf", "%PDF-1.4 and then nothing useful");
  EXPECT_THROW(ReadPdfSignatures(scratch / "junk.pdf"), PdfError);
}

}  // namespace
}  // namespace tbm
