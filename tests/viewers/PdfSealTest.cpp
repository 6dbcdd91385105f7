#include <cairo.h>
#include <gtest/gtest.h>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <functional>

#include "viewers/PdfFile.h"
#include "viewers/PdfSealer.h"
#include "viewers/PdfSignatures.h"
#include "viewers/PdfTestSupport.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

class PdfSealKinds : public ::testing::TestWithParam<PdfKind> {
 protected:
  void SetUp() override { scratch = NewScratchFolder(); }
  fs::path scratch;
  SoftwareKey key{"91330000MA2TEST01X", "测试建设工程有限公司"};
  SoftwareKey other{"OTHER-OU", "Other Signer", "Other CA", "Other Root"};
};

// Three seals in a row (page 1, page 2, across every page) on each kind of input: every
// signature stays valid for pdfsig and openssl, the file stays sound for qpdf, its pages and
// text are unchanged, and earlier bytes are never touched.
TEST_P(PdfSealKinds, ThreeSealsKeepEverySignatureValid) {
  const PdfKind kind = GetParam();
  const fs::path input = MakeInputPdf(kind, scratch, other);
  const int earlier = kind == PdfKind::SignedByOther ? 1 : 0;
  const std::string inputText = PdfText(input);
  ASSERT_EQ(PageCount(input), 3);
  ASSERT_EQ(Pdfsig(input).size(), static_cast<std::size_t>(earlier));

  std::vector<SealRequest> seals = {SealAt(1, 60, 60), SealAt(2, 100, 150), SealAt(1, 0, 200)};
  seals[2].across = true;
  CountingSigner signer(key, {key.CaCertificate()});
  fs::path previous = input;
  for (std::size_t n = 1; n <= seals.size(); ++n) {
    SCOPED_TRACE("seal " + std::to_string(n));
    const fs::path sealed = scratch / ("sealed" + std::to_string(n) + ".pdf");
    const std::string before = ReadFile(previous);
    SealPdf(previous, sealed, seals[n - 1], signer);
    const std::string after = ReadFile(sealed);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "earlier bytes changed";
    EXPECT_EQ(ReadFile(previous), before) << "the source changed";

    const auto verdicts = Pdfsig(sealed);
    ASSERT_EQ(verdicts.size(), earlier + n);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      EXPECT_TRUE(verdicts[i].valid) << "signature " << i + 1;
      EXPECT_EQ(verdicts[i].totalDocument, i + 1 == verdicts.size()) << "signature " << i + 1;
    }
    const CommandResult check = RunCommand("qpdf --check " + Quote(sealed));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos) << check.output;
    EXPECT_EQ(PageCount(sealed), 3);
    EXPECT_EQ(PdfText(sealed), inputText);

    // The update's cross-reference section is of the kind the file's newest one is.
    const std::string update = after.substr(before.size());
    const bool streams = kind == PdfKind::ObjectStreams || kind == PdfKind::LinearizedStreams;
    EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, streams);
    EXPECT_EQ(update.find("\ntrailer\n") != std::string::npos, !streams);

    const auto raw = RawSignatures(after);
    ASSERT_EQ(raw.size(), earlier + n);
    const CommandResult openssl = OpensslVerify(scratch, after, raw.back(), key.CaCertificate());
    EXPECT_EQ(openssl.status, 0) << openssl.output;
    previous = sealed;
  }
  EXPECT_EQ(signer.signatures, 3);

  // Our reader sees the same, and knows the other program's signer is not of our authority.
  const fs::path caFile = scratch / "our-ca.pem";
  WriteFile(caFile, PemOf(key.CaCertificate()));
  const auto rows = ReadPdfSignatures(previous, TrustedCertificates::FromPemFile(caFile));
  ASSERT_EQ(rows.size(), earlier + 3u);
  if (earlier) {
    EXPECT_EQ(rows[0].signerName, "Other Signer");
    EXPECT_EQ(rows[0].State(), PdfSignatureState::CertificateNotTrusted);
    EXPECT_EQ(rows[0].subFilter, "adbe.pkcs7.detached");
  }
  const std::vector<int> pages = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    const PdfSignatureInfo& row = rows[earlier + i];
    EXPECT_EQ(row.State(), PdfSignatureState::Valid) << row.detail;
    EXPECT_EQ(row.signerName, "测试建设工程有限公司");
    EXPECT_EQ(row.organisation, "91330000MA2TEST01X");
    EXPECT_EQ(row.page, pages[i]);
    EXPECT_EQ(row.subFilter, "ETSI.CAdES.detached");
    EXPECT_EQ(row.coversWholeFile, i == 2);
  }

  if (kind == PdfKind::WithForm) {
    QPDF pdf;
    pdf.processFile(previous.string().c_str());
    QPDFAcroFormDocumentHelper forms(pdf);
    std::map<std::string, std::string> fields;
    for (auto field : forms.getFormFields()) fields[field.getFullyQualifiedName()] = field.getValueAsString();
    EXPECT_EQ(fields["Bidder"], "Zhang San");
    EXPECT_EQ(fields.size(), 4u);
    EXPECT_EQ(pdf.getRoot().getKey("/AcroForm").getKey("/SigFlags").getIntValue(), 3);
    EXPECT_EQ(pdf.getRoot().getKey("/AcroForm").getKey("/DA").getStringValue(), "/Helv 0 Tf 0 g");
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, PdfSealKinds,
                         ::testing::Values(PdfKind::Classic, PdfKind::ObjectStreams, PdfKind::Linearized,
                                           PdfKind::LinearizedStreams, PdfKind::Updated, PdfKind::WithForm,
                                           PdfKind::SignedByOther),
                         [](const auto& info) {
                           std::string name = KindName(info.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------------------------

// A seal picture that shows which way is up: red above, blue below.
std::string TwoColourPng() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 100, 50);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 0, 50, 100, 50);
  cairo_fill(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return png;
}

// A page rendered at 72 dpi (one pixel a point) by poppler.
struct Raster {
  int width = 0, height = 0;
  std::string rgb;
  std::array<int, 3> At(double x, double y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

Raster Render(const fs::path& pdf, int page, const fs::path& folder) {
  const fs::path base = folder / "page";
  RunOrFail("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile " + Quote(pdf) +
            " " + Quote(base));
  const std::string ppm = ReadFile(base.string() + ".ppm");
  std::istringstream header(ppm);
  std::string magic;
  int maxValue = 0;
  Raster raster;
  header >> magic >> raster.width >> raster.height >> maxValue;
  raster.rgb = ppm.substr(static_cast<std::size_t>(header.tellg()) + 1);
  return raster;
}

bool Reddish(const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 80 && c[2] < 80; }
bool Bluish(const std::array<int, 3>& c) { return c[2] > 200 && c[0] < 80 && c[1] < 80; }

// The position is measured on the page as shown, whatever its /Rotate, and the seal shows
// upright there.
TEST(PdfSealPlacement, SealSitsUprightWhereClickedOnRotatedPages) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey key("CODE", "Placement Test");
  CountingSigner signer(key);
  WriteFile(scratch / "plain.pdf", fixtures::MinimalPdf("Rotation", 1));
  for (int rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE("rotate " + std::to_string(rotate));
    const fs::path input = scratch / ("r" + std::to_string(rotate) + ".pdf");
    RunOrFail("qpdf --rotate=" + std::to_string(rotate) + ":1 " + Quote(scratch / "plain.pdf") + " " + Quote(input));
    SealRequest request = SealAt(1, 50, 80);
    request.sealPng = TwoColourPng();
    request.sealWidthMm = 30;
    const fs::path sealed = scratch / ("s" + std::to_string(rotate) + ".pdf");
    SealPdf(input, sealed, request, signer);

    const Raster page = Render(sealed, 1, scratch);
    EXPECT_EQ(page.width, rotate % 180 == 0 ? 595 : 842);
    const double cx = 50 * 72 / 25.4, cy = 80 * 72 / 25.4, quarter = 30 * 72 / 25.4 / 4;
    EXPECT_TRUE(Reddish(page.At(cx, cy - quarter)));
    EXPECT_TRUE(Bluish(page.At(cx, cy + quarter)));
    EXPECT_FALSE(Reddish(page.At(cx, cy - 3 * quarter)));
    EXPECT_FALSE(Bluish(page.At(cx, cy + 3 * quarter)));
  }
}

// 骑缝章: every page carries its own vertical slice at its right edge, the first page the
// leftmost; together they make one seal under one signature.
TEST(PdfSealPlacement, AcrossSealPutsOneSliceAtTheRightEdgeOfEachPage) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey key("CODE", "Across Test");
  CountingSigner signer(key);
  WriteFile(scratch / "in.pdf", fixtures::MinimalPdf("Across", 2));
  SealRequest request = SealAt(1, 0, 100);
  request.across = true;
  request.sealPng = TwoColourPng();
  request.sealWidthMm = 40;
  SealPdf(scratch / "in.pdf", scratch / "out.pdf", request, signer);

  ASSERT_EQ(Pdfsig(scratch / "out.pdf").size(), 1u);
  const double slice = 20 * 72 / 25.4, top = 100 * 72 / 25.4 - 10 * 72 / 25.4;
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const Raster raster = Render(scratch / "out.pdf", page, scratch);
    EXPECT_TRUE(Reddish(raster.At(595 - slice / 2, top)));
    EXPECT_TRUE(Reddish(raster.At(595 - 2, top)));
    EXPECT_FALSE(Reddish(raster.At(595 - slice - 3, top)));
  }
}

// ---------------------------------------------------------------------------------------------

// Inputs that cannot be sealed: a clear error, and the folder exactly as before (no target,
// no leftover partial file, the source untouched).
TEST(PdfSealFailures, RefusedInputsChangeNothing) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey key("CODE", "Failure Test");
  CountingSigner signer(key);
  const std::string good = fixtures::MinimalPdf("Good", 2);
  WriteFile(scratch / "good.pdf", good);
  RunOrFail("qpdf --encrypt secret owner 256 -- " + Quote(scratch / "good.pdf") + " " + Quote(scratch / "locked.pdf"));
  RunOrFail("qpdf --encrypt '' owner 256 -- " + Quote(scratch / "good.pdf") + " " +
            Quote(scratch / "open-encrypted.pdf"));
  WriteFile(scratch / "junk.pdf", "this is not a PDF file at all");
  // Bytes before the header, as a mail program or a download can leave them: other readers
  // count offsets from the header and read the file.
  WriteFile(scratch / "prefixed.pdf", "Content-Type: application/pdf\r\n\r\n" + good);
  EXPECT_NE(PageText(scratch / "prefixed.pdf", 1).find("Good"), std::string::npos);
  EXPECT_EQ(RunCommand("qpdf --check " + Quote(scratch / "prefixed.pdf")).status, 0);
  WriteFile(scratch / "truncated.pdf", good.substr(0, good.size() / 2));
  // A document certified with "no changes allowed" (/DocMDP with /P 1).
  {
    QPDF pdf;
    pdf.processMemoryFile("good", good.data(), good.size());
    pdf.getRoot().replaceKey(
        "/Perms", QPDFObjectHandle::parse(
                      "<< /DocMDP << /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 1 >> >>] >> >>"));
    QPDFWriter writer(pdf, (scratch / "certified.pdf").string().c_str());
    writer.write();
  }

  struct Case {
    const char* name;
    const char* file;
    SealRequest request;
    const char* message;
  };
  SealRequest badPng = SealAt(1, 50, 50);
  badPng.sealPng = "not a png";
  SealRequest hugePng = SealAt(1, 50, 50);
  hugePng.sealPng.replace(16, 4, std::string("\x00\x01\x00\x00", 4));  // declares 65536 pixels wide
  const std::vector<Case> cases = {
      {"junk", "junk.pdf", SealAt(1, 50, 50), "无法读取 PDF 文件"},
      {"truncated", "truncated.pdf", SealAt(1, 50, 50), "PDF 文件"},
      {"password", "locked.pdf", SealAt(1, 50, 50), "PDF 文件已加密（需要打开密码），不能盖章"},
      {"bytes before the header", "prefixed.pdf", SealAt(1, 50, 50), "已损坏（文件头 %PDF- 之前有其他内容）"},
      {"encrypted", "open-encrypted.pdf", SealAt(1, 50, 50), "已加密"},
      {"certified", "certified.pdf", SealAt(1, 50, 50), "不允许修改"},
      {"page beyond the end", "good.pdf", SealAt(3, 50, 50), "页码超出范围：第 3 页（共 2 页）"},
      {"page zero", "good.pdf", SealAt(0, 50, 50), "页码超出范围"},
      {"outside the page", "good.pdf", SealAt(1, 50, 300), "盖章位置不在页面内"},
      {"not a picture", "good.pdf", badPng, "印章图片不是有效的 PNG 图片"},
      {"huge picture", "good.pdf", hugePng, "印章图片的尺寸不合适"},
  };
  const auto before = FolderSnapshot(scratch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      SealPdf(scratch / c.file, scratch / "out.pdf", c.request, signer);
      ADD_FAILURE() << "sealed";
    } catch (const PdfError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(FolderSnapshot(scratch), before);
  }
  EXPECT_EQ(signer.signatures, 0);
}

// A target that cannot be written, and a person who cancels at the PIN: the files on disk are
// as they were, also when sealing in place.
TEST(PdfSealFailures, UnwritableTargetOrCancelLeavesFilesAsTheyWere) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey key("CODE", "Failure Test");
  CountingSigner signer(key);
  WriteFile(scratch / "in.pdf", fixtures::MinimalPdf("In", 1));
  fs::create_directories(scratch / "a-folder");
  const auto before = FolderSnapshot(scratch);

  EXPECT_THROW(SealPdf(scratch / "in.pdf", scratch / "a-folder", SealAt(1, 50, 50), signer), PdfError);
  EXPECT_THROW(SealPdf(scratch / "in.pdf", scratch / "in.pdf" / "out.pdf", SealAt(1, 50, 50), signer), PdfError);
  EXPECT_EQ(FolderSnapshot(scratch), before);
  EXPECT_TRUE(fs::is_empty(scratch / "a-folder"));

  signer.cancel = true;
  EXPECT_THROW(SealPdf(scratch / "in.pdf", scratch / "in.pdf", SealAt(1, 50, 50), signer), CancelledError);
  EXPECT_EQ(FolderSnapshot(scratch), before);
}

// ---------------------------------------------------------------------------------------------
// Damage that readers get over (a stream's /Length a few bytes off, a cross-reference entry
// that misses its object): the seal either leaves every page's text as it was, with a valid
// signature, or is refused with the file as it was. A page whose /Contents, font or resources
// went missing in the update would be sealed blank under a valid signature.

struct DamageCase {
  const char* name;
  std::function<std::string(PdfPieces&)> damage;  // the damaged file from the pieces
  const char* refusal;                            // what the refusal says; kSealed: no refusal
  bool across = false;
};

constexpr const char* kSealed = nullptr;
constexpr const char* kDamaged = "已损坏（有无法读取的对象或页面结构有误），请先用 PDF 软件重新保存。";

// The objects of fixtures::MinimalPdf with two pages.
constexpr int kCatalog = 1, kFont = 3, kPage1 = 6, kContent1 = 7, kPage2 = 8, kContent2 = 9;

std::vector<DamageCase> DamageCases() {
  // The file with an object's cross-reference entry `by` bytes off its object.
  auto moved = [](PdfPieces& p, int object, long by) {
    return p.Join({{object, static_cast<std::size_t>(static_cast<long>(p.OffsetOf(object)) + by)}});
  };
  // The file with a link on `page` that cannot be read: the link's object, or (asList) the
  // array object that is the page's /Annots.
  auto unreadableLink = [moved](PdfPieces& p, int page, bool asList) {
    const std::string link =
        "<< /Type /Annot /Subtype /Link /Rect [72 700 300 720] /Border [0 0 0] /A << /S /URI /URI "
        "(https://example.com/) >> >>";
    const int object = p.Add(asList ? "[" + link + "]" : link);
    const std::string reference = std::to_string(object) + " 0 R";
    p.Edit(page, "/Contents", "/Annots " + (asList ? reference : "[" + reference + "]") + " /Contents");
    return moved(p, object, 2);
  };
  return {
      {"content length three bytes short",
       [](PdfPieces& p) {
         p.SkewStreamLength(kContent1, -3);
         return p.Join();
       },
       kSealed},
      {"content length four bytes long",
       [](PdfPieces& p) {
         p.SkewStreamLength(kContent1, 4);
         return p.Join();
       },
       kSealed},
      {"content xref entry two bytes late", [moved](PdfPieces& p) { return moved(p, kContent1, 2); }, kSealed},
      {"content xref entry two bytes early", [moved](PdfPieces& p) { return moved(p, kContent1, -2); }, kSealed},
      {"content xref entry in another stream's data",
       [](PdfPieces& p) {
         return p.Join({{kContent1, p.OffsetOf(kContent2) + 40}});
       },
       kSealed},
      {"font xref entry two bytes late", [moved](PdfPieces& p) { return moved(p, kFont, 2); }, kSealed},
      {"indirect resources unreadable",
       [moved](PdfPieces& p) {
         const int resources = p.Add("<< /Font << /F1 3 0 R /F2 4 0 R >> >>");
         p.Edit(kPage1, "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >>",
                "/Resources " + std::to_string(resources) + " 0 R");
         return moved(p, resources, 2);
       },
       kSealed},
      {"another page's annotation unreadable",
       [unreadableLink](PdfPieces& p) { return unreadableLink(p, kPage2, false); }, kSealed},
      {"across every page, second content unreadable", [moved](PdfPieces& p) { return moved(p, kContent2, 2); },
       kSealed, true},
      // What the update rewrites must be read whole.
      {"page object unreadable", [moved](PdfPieces& p) { return moved(p, kPage1, 2); }, kDamaged},
      {"indirect annotation list unreadable",
       [unreadableLink](PdfPieces& p) { return unreadableLink(p, kPage1, true); }, kDamaged},
      {"indirect form unreadable",
       [moved](PdfPieces& p) {
         const int form = p.Add("<< /Fields [] /DA (/Helv 0 Tf 0 g) >>");
         p.Edit(kCatalog, "/Pages", "/AcroForm " + std::to_string(form) + " 0 R /Pages");
         return moved(p, form, 2);
       },
       kDamaged},
      {"catalog xref entry two bytes late", [moved](PdfPieces& p) { return moved(p, kCatalog, 2); },
       "无法读取 PDF 文件“damaged.pdf”，文件可能已损坏"},
  };
}

TEST(PdfSealDamaged, EveryPageKeepsItsTextOrTheSealIsRefused) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey key("CODE", "Damage Test");
  CountingSigner signer(key, {key.CaCertificate()});
  const std::string intact = fixtures::MinimalPdf("Damaged", 2);
  const std::vector<DamageCase> cases = DamageCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const DamageCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path folder = scratch / std::to_string(i);
    fs::create_directories(folder);
    PdfPieces pieces(intact);
    const fs::path pdf = folder / "damaged.pdf";
    WriteFile(pdf, c.damage(pieces));
    // Damaged, and still readable for other programs.
    const CommandResult inputCheck = RunCommand("qpdf --check " + Quote(pdf));
    ASSERT_EQ(inputCheck.status, 3) << inputCheck.output;
    std::vector<std::string> texts;
    for (int page = 1; page <= 2; ++page) {
      texts.push_back(PageText(pdf, page));
      ASSERT_NE(texts.back().find("Sample page " + std::to_string(page)), std::string::npos) << texts.back();
    }

    SealRequest request = SealAt(1, 60, 60);
    request.across = c.across;
    const auto before = FolderSnapshot(folder);
    const int signatures = signer.signatures;
    try {
      SealPdf(pdf, pdf, request, signer);
      EXPECT_EQ(c.refusal, kSealed) << "sealed";
    } catch (const PdfError& e) {
      EXPECT_NE(c.refusal, kSealed) << e.what();
      if (c.refusal) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      EXPECT_EQ(FolderSnapshot(folder), before);
      EXPECT_EQ(signer.signatures, signatures);
      continue;
    }
    for (int page = 1; page <= 2; ++page) EXPECT_EQ(PageText(pdf, page), texts[page - 1]) << "page " << page;
    EXPECT_EQ(PageCount(pdf), 2);
    const auto verdicts = Pdfsig(pdf);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_TRUE(verdicts[0].valid && verdicts[0].totalDocument);
    const CommandResult check = RunCommand("qpdf --check " + Quote(pdf));
    EXPECT_EQ(check.status, inputCheck.status) << check.output;
  }
}

// A picture finer than a seal needs is scaled down before it goes into the PDF.
TEST(PdfSealSigner, LargePictureIsScaledDown) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey key("CODE", "Picture Test");
  CountingSigner signer(key);
  WriteFile(scratch / "in.pdf", fixtures::MinimalPdf("In", 1));
  SealRequest request = SealAt(1, 50, 50);
  request.sealPng = DrawSealPicture("测试建设工程有限公司", "", 2400);
  SealPdf(scratch / "in.pdf", scratch / "out.pdf", request, signer);
  const std::string bytes = ReadFile(scratch / "out.pdf");
  EXPECT_NE(bytes.find("/Width 1200 /Height 1200"), std::string::npos);
  EXPECT_LT(bytes.size(), 400000u);
}

// A signer that reserved too little room gets a second go with the room its signature needs.
TEST(PdfSealSigner, ShortSizeBoundIsMadeGoodWithASecondSignature) {
  const fs::path scratch = NewScratchFolder();
  SoftwareKey key("CODE", "Bound Test");
  CountingSigner signer(key);
  signer.boundOverride = 100;
  WriteFile(scratch / "in.pdf", fixtures::MinimalPdf("In", 1));
  SealPdf(scratch / "in.pdf", scratch / "in.pdf", SealAt(1, 50, 50), signer);
  EXPECT_EQ(signer.signatures, 2);
  const auto verdicts = Pdfsig(scratch / "in.pdf");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].valid);
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tbm
