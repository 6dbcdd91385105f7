// The reading side of PDF sealing on a hostile PDF: the signature panel's reader, the page
// count, the last cross-reference section, and sealing itself (which reads the existing file
// through qpdf and appends an incremental update), once on a page and once across every
// page of the sealed result, whose signatures are then read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "viewers/PdfFile.h"
#include "viewers/PdfPageCount.h"
#include "viewers/PdfSealer.h"
#include "viewers/PdfSignatures.h"

using namespace tbm;
namespace fs = std::filesystem;

namespace {

// Signs with fixed bytes: the file's reading and writing are under test, not the
// cryptography, and an RSA signature per input would slow the search down.
class FixedSigner : public PdfSigner {
 public:
  std::string SignerName() override { return "fuzz"; }
  std::size_t SignatureSizeBound() override { return 256; }
  std::string Sign(const ByteFeed& signedBytes) override {
    signedBytes([](const unsigned char*, std::size_t) {});
    return std::string(200, '\x30');
  }
};

// A 2 x 2 red picture: drawing a seal would load fonts, whose caches stay for the process.
const std::string kSealPng(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x02\x00\x00\x00\x02\x08\x06\x00\x00\x00\x72\xb6\x0d"
    "\x24\x00\x00\x00\x13IDAT\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x84\x81\x90\xa1\x01\x84\x01\x44\xd0\x06\xfb"
    "\x58\x53\x40\x96\x00\x00\x00\x00IEND\xae\x42\x60\x82",
    76);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path pdf = fuzz::WriteInput(data, size, "input.pdf");
  const fs::path sealed = fuzz::Scratch() / "sealed.pdf";
  fs::remove(sealed);

  fuzz::Attempt([&] { ReadPdfSignatures(pdf); });
  fuzz::Attempt([&] { PdfPageCount(pdf); });
  fuzz::Attempt([&] { LastXrefSection(pdf); });

  FixedSigner signer;
  SealRequest onPage;
  onPage.page = 1;
  onPage.xMm = 40;
  onPage.yMm = 40;
  onPage.sealPng = kSealPng;
  onPage.signingTime = 1700000000;
  bool sealedOnce = false;
  fuzz::Attempt([&] {
    SealPdf(pdf, sealed, onPage, signer);
    sealedOnce = true;
  });
  if (!sealedOnce) return 0;
  SealRequest across = onPage;
  across.across = true;
  fuzz::Attempt([&] { SealPdf(sealed, sealed, across, signer); });
  fuzz::Attempt([&] { ReadPdfSignatures(sealed); });
  return 0;
}
