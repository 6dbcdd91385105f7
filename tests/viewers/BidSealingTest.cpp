// Sealing with the bidder's key: the token signs the PAdES signature and carries the seal
// picture, the picture's fallbacks, which PDFs of a bid may be sealed, and the flow that seals
// a file of the open bid and leaves it as it was on every failure.
#include <gtest/gtest.h>

#include "certificates/TokenFixture.h"
#include "core/IniFile.h"
#include "support/SampleBids.h"
#include "viewers/BidSealing.h"
#include "viewers/PdfTestSupport.h"
#include "workspace/BidSession.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

std::string Told(const ScriptedUserInterface& ui) {
  std::string all;
  for (const std::string& text : ui.Texts()) all += text + "\n";
  return all;
}
std::string LastText(const ScriptedUserInterface& ui) { return ui.Last() ? ui.Last()->text : "<none>"; }
std::string LastCaption(const ScriptedUserInterface& ui) { return ui.Last() ? ui.Last()->caption : "<none>"; }

class TokenSealingTest : public TokenTest {};

// The demo token carries the seal drawn from its organisation; two seals made on the token
// are valid for pdfsig and openssl (with the CA the token carries in the chain), and the PIN
// is asked once for both.
TEST_F(TokenSealingTest, TheTokenSignsAndCarriesItsSeal) {
  MakeToken(TokenOptions("seal-token", "91330000MA2SEAL01X", "印章测试建设有限公司"));
  Pkcs11CertDevice device(SettingsFor("seal-token"));
  ScriptedUserInterface ui;
  ui.pins = {kTestPin};

  SealingKey key;
  ASSERT_EQ(device.GetSealingKey(key, ui), KeyResult::Done) << device.LastDetail();
  EXPECT_TRUE(IsPng(key.sealPng));
  EXPECT_EQ(key.sealPng, DrawSealPicture("印章测试建设有限公司", kDemoSealBottomLine));
  ASSERT_EQ(key.chainBase64.size(), 1u);
  X509Ptr ca = CertFromBase64(key.chainBase64[0]);
  EXPECT_EQ(DnValue(SubjectText(ca.get()), "CN"), "SZCA Demo CA");
  EXPECT_EQ(ChooseSealPicture(key, {}), key.sealPng);

  const fs::path pdf = scratch / "bid.pdf";
  WriteFile(pdf, fixtures::MinimalPdf("Token", 2));
  KeyPdfSigner signer(device, ui);
  for (int page : {1, 2}) {
    SealRequest request = SealAt(page, 100, 200);
    request.sealPng = ChooseSealPicture(signer.Key(), {});
    SealPdf(pdf, pdf, request, signer);
  }
  EXPECT_TRUE(ui.pins.empty());
  EXPECT_TRUE(ui.messages.empty()) << Told(ui);
  const auto verdicts = Pdfsig(pdf);
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_TRUE(verdicts[0].valid && verdicts[1].valid && verdicts[1].totalDocument);
  const std::string bytes = ReadFile(pdf);
  for (const RawSignature& sig : RawSignatures(bytes)) {
    const CommandResult verified = OpensslVerify(scratch, bytes, sig, ca.get());
    EXPECT_EQ(verified.status, 0) << verified.output;
  }
}

// A cancelled PIN question is a cancel: nothing is told and the file keeps its bytes. A key
// that cannot sign (an encryption certificate only) is told once, and the file is kept too.
TEST_F(TokenSealingTest, CancelAndMissingSignatureCertificateLeaveTheFile) {
  MakeToken(TokenOptions("cancel-token", "91330000MA2SEAL02X", "取消测试有限公司"));
  MakeToken(TokenOptions("enc-token", "91330000MA2SEAL03X", "加密证书有限公司", DemoCertificates::EncryptOnly));
  const fs::path pdf = scratch / "bid.pdf";
  WriteFile(pdf, fixtures::MinimalPdf("Kept", 1));
  const std::string before = ReadFile(pdf);

  Pkcs11CertDevice cancelling(SettingsFor("cancel-token"));
  ScriptedUserInterface ui;
  ui.pins = {std::nullopt};
  KeyPdfSigner cancelled(cancelling, ui);
  EXPECT_THROW(SealPdf(pdf, pdf, SealAt(1, 50, 50), cancelled), CancelledError);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(ReadFile(pdf) == before);

  Pkcs11CertDevice encryptOnly(SettingsFor("enc-token"));
  ui.pins = {kTestPin};
  KeyPdfSigner refused(encryptOnly, ui);
  EXPECT_THROW(SealPdf(pdf, pdf, SealAt(1, 50, 50), refused), KeyFailedError);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kMsgSignCertFailed);
  EXPECT_TRUE(ReadFile(pdf) == before);
}

// The key's picture first, then the settings' file, then the seal drawn from the
// certificate's organisation; a settings file that cannot be read is said, not skipped.
TEST(SealPictureChoice, KeyThenSettingsThenDrawn) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey software("91330000MA2PICT01X", "图片选择有限公司");
  const std::string own = DrawSealPicture("自带印章", "", 200);
  const std::string file = DrawSealPicture("设置印章", "", 200);
  WriteFile(scratch / "seal.png", file);
  SealingKey key{CertToBase64(software.Certificate()), {}, own};
  SealSettings settings{scratch / "seal.png", 40};

  EXPECT_EQ(ChooseSealPicture(key, settings), own);
  key.sealPng.clear();
  EXPECT_EQ(ChooseSealPicture(key, settings), file);
  EXPECT_EQ(ChooseSealPicture(key, {}), DrawSealPicture("图片选择有限公司", "电子签章"));
  settings.imageFile = scratch / "missing.png";
  EXPECT_THROW(ChooseSealPicture(key, settings), TbmError);
}

TEST(SealSettingsTest, WidthAndImageFile) {
  const fs::path scratch = NewScratchFolder();
  struct Case {
    const char* ini;
    double width;
    fs::path image;
  };
  const Case cases[] = {
      {"", kDefaultSealWidthMm, {}},
      {"[Seal]\nWidthMm=40.5\nImageFile=seals/company.png\n", 40.5, scratch / "seals/company.png"},
      {"[Seal]\nWidthMm=abc\nImageFile=/abs/seal.png\n", kDefaultSealWidthMm, "/abs/seal.png"},
      {"[Seal]\nWidthMm=0\n", kDefaultSealWidthMm, {}},
      {"[Seal]\nWidthMm=42mm\n", kDefaultSealWidthMm, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteFile(scratch / "tbm.ini", c.ini);
    IniFile ini(scratch / "tbm.ini");
    const SealSettings settings = ReadSealSettings(ini, scratch);
    EXPECT_EQ(settings.widthMm, c.width);
    EXPECT_EQ(settings.imageFile, c.image);
  }
}

// The flow on a bid: only PDFs below TBS of a .tbz are sealed; sealing marks the bid
// modified; a cancel, a missing key and a damaged PDF leave the working file as it was.
class BidSealingTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    const fs::path tbt = MakeSampleBid(Workspace(), scratch / "bids");
    ScriptedUserInterface quiet;
    WriteFile(scratch / "技术标.pdf", fixtures::MinimalPdf("Technical", 2));
    quiet.openFiles.push_back(scratch / "技术标.pdf");
    BidSession adding(Workspace());
    ASSERT_TRUE(adding.LoadTBS(tbt, quiet));
    ContentNode* category = FindNodeByPath(*adding.Tree(), "TBS/JSBBF/JSBWJ");
    ASSERT_TRUE(category && adding.AddFileToNode(*category, quiet));
    ASSERT_TRUE(adding.SaveBidPackage(tbt));
    bid = tbt;
    // The same layout as a .tbz: the tender's part is still there, which shows it stays read-only.
    tbz = RepackBid(Workspace(), tbt, scratch / "bids" / "样例(投标签章).tbz");
  }

  // The bid-side PDF and a tender PDF of an open bid.
  static XmlNode BidPdf(BidSession& session) {
    ContentNode* category = FindNodeByPath(*session.Tree(), "TBS/JSBBF/JSBWJ");
    return category && !category->children.empty() ? category->children[0]->element : XmlNode();
  }
  static XmlNode TenderPdf(BidSession& session) {
    for (const auto& found : session.XMXX().child("ZBS").select_nodes(".//*[@WJKZM='.pdf']")) return found.node();
    return {};
  }

  fs::path bid, tbz;
  SoftwareKey key{"91330000MA2FLOW01X", "流程测试有限公司"};
};

TEST_F(BidSealingTest, OnlyFilesBelowTbsOfAConvertedBidAreSealed) {
  struct Case {
    const char* name;
    fs::path file;
    PdfSealOffer bidFile, tenderFile;
  };
  const Case cases[] = {
      {".tbt", bid, PdfSealOffer::NeedsConversion, PdfSealOffer::ReadOnly},
      {".tbz", tbz, PdfSealOffer::Sealing, PdfSealOffer::ReadOnly},
      {".tbswjm", RepackBid(Workspace(), bid, scratch / "bids" / "样例.tbswjm"), PdfSealOffer::ReadOnly,
       PdfSealOffer::ReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BidSession session(Workspace());
    ScriptedUserInterface ui;
    ASSERT_TRUE(session.LoadTBS(c.file, ui)) << Told(ui);
    ASSERT_TRUE(BidPdf(session) && TenderPdf(session));
    EXPECT_EQ(PdfSealOfferFor(session, BidPdf(session)), c.bidFile);
    EXPECT_EQ(PdfSealOfferFor(session, TenderPdf(session)), c.tenderFile);
  }

  // Asked all the same, the flow refuses and changes nothing.
  BidSession editable(Workspace());
  ScriptedUserInterface ui;
  ASSERT_TRUE(editable.LoadTBS(bid, ui));
  const fs::path file = *editable.LinkedFile(BidPdf(editable));
  const std::string before = ReadFile(file);
  SealRequest request = SealAt(1, 100, 100);
  CountingSigner signer(key);
  EXPECT_FALSE(SealBidPdf(editable, BidPdf(editable), request, signer, ui));
  EXPECT_EQ(LastText(ui), kMsgConvertBeforeSealing);
  EXPECT_EQ(signer.signatures, 0);
  EXPECT_TRUE(ReadFile(file) == before);
  EXPECT_FALSE(editable.IsModified());
}

TEST_F(BidSealingTest, SealingMarksTheBidAndFailuresKeepTheFile) {
  BidSession session(Workspace());
  ScriptedUserInterface ui;
  ASSERT_TRUE(session.LoadTBS(tbz, ui));
  const XmlNode element = BidPdf(session);
  const fs::path file = *session.LinkedFile(element);
  const std::string before = ReadFile(file);

  struct Failure {
    const char* name;
    std::function<void()> arrange;
    const char* message;  // nullptr: nothing is told
  };
  const Failure failures[] = {
      {"PIN cancelled", [&] { key.cancelsPin = true; }, nullptr},
      {"no key", [&] { key.cancelsPin = false, key.present = false; }, kMsgSignCertFailed},
      {"damaged PDF", [&] { key.present = true, WriteFile(file, "%PDF-1.4 damaged"); }, ""},
      // Found only once the update is built: the page's annotation list cannot be read.
      {"unreadable annotations",
       [&] {
         PdfPieces pieces(before);
         const int annots = pieces.Add("[]");
         pieces.Edit(6, "/Contents", "/Annots " + std::to_string(annots) + " 0 R /Contents");
         WriteFile(file, pieces.Join({{annots, pieces.OffsetOf(annots) + 2}}));
       },
       ""},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    f.arrange();
    const std::string kept = ReadFile(file);
    const auto folder = FolderSnapshot(file.parent_path());
    ui.messages.clear();
    KeyPdfSigner signer(key, ui);
    EXPECT_FALSE(SealBidPdf(session, element, SealAt(1, 100, 100), signer, ui));
    if (!f.message) EXPECT_TRUE(ui.messages.empty()) << Told(ui);
    else if (*f.message) EXPECT_EQ(LastText(ui), f.message);
    else EXPECT_EQ(LastCaption(ui), kCaptionSealFailed);
    EXPECT_TRUE(FolderSnapshot(file.parent_path()) == folder);
    EXPECT_TRUE(ReadFile(file) == kept);
    EXPECT_FALSE(session.IsModified());
  }

  WriteFile(file, before);
  KeyPdfSigner signer(key, ui);
  ui.messages.clear();
  ASSERT_TRUE(SealBidPdf(session, element, SealAt(2, 100, 100), signer, ui)) << Told(ui);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(session.IsModified());
  const auto verdicts = Pdfsig(file);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].valid && verdicts[0].totalDocument);
  EXPECT_EQ(ReadFile(file).compare(0, before.size(), before), 0);  // appended, never rewritten
}

}  // namespace
}  // namespace tbm
