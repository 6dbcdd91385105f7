/*
 * Decides whether a PDF of a bid may be sealed, reads the seal settings, picks the seal picture
 * and signs on the bidder's key, then seals a linked file in place. PdfSealOfferFor looks at
 * whether the element sits below a TBS element and at the bid's type. SealBidPdf first makes sure
 * the linked file is present, then asks PdfSealOfferFor and hands the file to SealPdf only when
 * the answer is Sealing. KeyPdfSigner fetches the key from the device once and keeps it, so
 * SignerName, SignatureSizeBound and Sign share one PIN question. A failed or cancelled fetch
 * caches nothing, so the next call asks again.
 */
#include "viewers/BidSealing.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "certificates/CertFields.h"
#include "certificates/CmsText.h"
#include "certificates/SealPicture.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "viewers/PdfFile.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// A width outside this range is a typing slip, not a seal.
constexpr double kMinSealWidthMm = 10;
constexpr double kMaxSealWidthMm = 120;
// 8 << 20 bytes is 8 MiB (8388608 bytes); a larger picture file is refused before any of it is
// read.
constexpr std::uintmax_t kMaxSealFileSize = 8u << 20;

// Only the ancestors are checked, not the element itself, so a TBS element on its own does not
// count as below TBS.
bool BelowTbs(XmlNode element) {
  for (XmlNode node = element.parent(); node; node = node.parent())
    if (std::string_view(node.name()) == "TBS") return true;
  return false;
}

// Turns an unreadable certificate into a SignatureError, so callers never go on with a null
// certificate.
X509Ptr CertOf(const std::string& base64) {
  X509Ptr cert = CertFromBase64(base64);
  if (!cert) throw SignatureError("数字证书无法读取");
  return cert;
}

std::string ReadSealFile(const fs::path& file) {
  std::error_code ec;
  // The error_code form means a missing or inaccessible file fails the check below rather than
  // throwing a filesystem error.
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxSealFileSize) throw TbmError("无法读取印章图片（设置 Seal/ImageFile）：" + PathToUtf8(file));
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The same message covers a file that exists but cannot be opened or read, so the caller sees a
  // single kind of failure.
  if (!in.is_open() || in.bad()) throw TbmError("无法读取印章图片（设置 Seal/ImageFile）：" + PathToUtf8(file));
  return bytes;
}

}  // namespace

SealSettings ReadSealSettings(const IniFile& ini, const fs::path& appDir) {
  SealSettings settings;
  const std::string image = ReadSetting(ini, Setting::SealImageFile);
  // An empty ImageFile leaves imageFile empty, which ChooseSealPicture takes to mean "draw the
  // seal".
  if (!image.empty()) {
    settings.imageFile = PathFromUtf8(image);
    if (settings.imageFile.is_relative() && !appDir.empty()) settings.imageFile = appDir / settings.imageFile;
  }
  const std::string width = ReadSetting(ini, Setting::SealWidthMm);
  try {
    std::size_t used = 0;
    // Both checks must pass before widthMm is set. "45" parses whole (used 2 == size 2) and lies
    // in 10..120, so it is taken. "45mm" stops at used 2 of 4 and is rejected. "8" is below the
    // minimum. An empty value gives 0, which is also below the minimum, so the default stays.
    const double value = width.empty() ? 0 : std::stod(width, &used);
    if (used == width.size() && value >= kMinSealWidthMm && value <= kMaxSealWidthMm) settings.widthMm = value;
  } catch (const std::exception&) {
    // A value that is not a number keeps the default.
  }
  return settings;
}

PdfSealOffer PdfSealOfferFor(const BidSession& bid, XmlNode element) {
  if (!BelowTbs(element)) return PdfSealOffer::ReadOnly;
  // Only the two bid types below give something other than ReadOnly; every other type of bid only
  // shows and verifies its files.
  if (bid.FBSType() == kTypeTbz) return PdfSealOffer::Sealing;
  if (bid.FBSType() == kTypeTbt) return PdfSealOffer::NeedsConversion;
  return PdfSealOffer::ReadOnly;
}

std::string ChooseSealPicture(const SealingKey& key, const SealSettings& settings) {
  // The key's own picture wins; the settings' file is read only when the key has none, and drawing
  // is the last resort.
  if (!key.sealPng.empty()) return key.sealPng;
  if (!settings.imageFile.empty()) return ReadSealFile(settings.imageFile);
  X509Ptr cert = CertOf(key.certBase64);
  // A company seal carries the company's name (O), never an organisation code (OU).
  std::string organisation = DnValue(SubjectText(cert.get()), "O");
  // A certificate without an O field falls back to its common name, so the drawn seal always
  // carries some name.
  if (organisation.empty()) organisation = CertificateCommonName(cert.get());
  return DrawSealPicture(organisation, "电子签章");
}

// ---- the signer on the key -------------------------------------------------------------

KeyPdfSigner::KeyPdfSigner(CertDevice& device, UserInterface& ui) : device_(device), ui_(ui) {}
KeyPdfSigner::~KeyPdfSigner() = default;

const SealingKey& KeyPdfSigner::Key() {
  // Only a Done result fills key_. After a cancel or a failure nothing is cached, and the device
  // is asked again on the next call.
  if (!key_) {
    SealingKey key;
    switch (device_.GetSealingKey(key, ui_)) {
      case KeyResult::Done: break;
      case KeyResult::Cancelled: throw CancelledError();
      case KeyResult::NoKey:
      case KeyResult::Failed: throw KeyFailedError();
    }
    key_ = std::move(key);
  }
  return *key_;
}

std::string KeyPdfSigner::SignerName() {
  X509Ptr cert = CertOf(Key().certBase64);
  return CertificateCommonName(cert.get());
}

std::size_t KeyPdfSigner::SignatureSizeBound() {
  X509Ptr cert = CertOf(Key().certBase64);
  // owned holds the parsed chain certificates, so the raw pointers passed in chain stay valid
  // until the bound has been computed.
  std::vector<X509Ptr> owned;
  std::vector<X509*> chain;
  for (const std::string& ca : Key().chainBase64) {
    owned.push_back(CertOf(ca));
    chain.push_back(owned.back().get());
  }
  // The signature value is as long as the key, which the certificate's public key tells.
  return PadesSignatureSizeBound(X509_get0_pubkey(cert.get()), cert.get(), chain);
}

std::string KeyPdfSigner::Sign(const ByteFeed& signedBytes) {
  // Fetches and caches the key first, so any PIN question comes before the digest work and not in
  // the middle of signing.
  Key();
  // The file is read here, before the key is taken, so a long read never holds the device.
  const std::string digest = DigestOfFeed(EVP_sha256(), signedBytes);
  std::string cms;
  switch (device_.SignPdfDigest(digest, cms, ui_)) {
    case KeyResult::Done: return cms;
    case KeyResult::Cancelled: throw CancelledError();
    case KeyResult::NoKey:
    case KeyResult::Failed: throw KeyFailedError();
  }
  // Reached only for a result outside the listed cases, which also counts as a failed key.
  throw KeyFailedError();
}

// ---- the flow --------------------------------------------------------------------------

bool SealBidPdf(BidSession& bid, XmlNode element, const SealRequest& request, PdfSigner& signer, UserInterface& ui,
                const OperationControl& control) {
  // Extracts the element's linked file into the working folder if needed, so the check below finds
  // it on disk.
  if (bid.IsOpen()) bid.EnsureLinkedFiles({element}, control);
  const auto file = bid.IsOpen() ? bid.LinkedFile(element) : std::nullopt;
  std::error_code ec;
  // An error while checking the file counts the same as a missing file.
  if (!file || !fs::is_regular_file(*file, ec)) {
    ui.ShowMsgBox("找不到要盖章的文件。", kCaptionSealFailed, ErrorFlags());
    return false;
  }
  // The offer is checked after the file check, so a missing file is reported as missing even where
  // sealing would be refused anyway.
  if (PdfSealOfferFor(bid, element) != PdfSealOffer::Sealing) {
    const bool convert = PdfSealOfferFor(bid, element) == PdfSealOffer::NeedsConversion;
    ui.ShowMsgBox(convert ? kMsgConvertBeforeSealing : "此文件不能盖章。", "禁止盖章", ErrorFlags());
    return false;
  }
  try {
    // Input and output are the same path, so the linked file is replaced by its sealed form.
    SealPdf(*file, *file, request, signer, control);
  } catch (const CancelledError&) {
    return false;
  } catch (const KeyFailedError&) {
    return false;
  } catch (const TbmError& error) {
    ui.ShowMsgBox(error.what(), kCaptionSealFailed, ErrorFlags());
    return false;
  }
  // Reached only after a successful seal, so a failed or cancelled attempt never marks the bid
  // modified.
  bid.NotifyDocumentChanged();
  return true;
}

}  // namespace tbm
