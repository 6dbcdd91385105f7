#pragma once
// Sealing the PDF files of a bid with the bidder's key: which files may be sealed, the seal's
// picture and width, a signer that signs on the key, and the flow that seals a file of the
// open bid.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "certificates/CertDevice.h"
#include "core/Progress.h"
#include "core/XmlUtil.h"
#include "viewers/PdfSealer.h"

namespace tbm {

class BidSession;
class IniFile;

// Settings section Seal.
struct SealSettings {
  // ImageFile: a PNG used when the key stores no seal picture; a relative name is below the
  // program's folder; empty: the seal is drawn from the certificate's organisation.
  std::filesystem::path imageFile;
  // WidthMm: how wide the seal is on paper.
  double widthMm = kDefaultSealWidthMm;
};
SealSettings ReadSealSettings(const IniFile& settings, const std::filesystem::path& appDir);

// What the PDF page offers for a PDF file of the open bid.
enum class PdfSealOffer {
  ReadOnly,         // formal bids, the tender's files: shown and verified only
  Sealing,          // a file below TBS of a bid converted for sealing (.tbz)
  NeedsConversion,  // a file below TBS of an editable bid: its content is fixed by conversion
};
PdfSealOffer PdfSealOfferFor(const BidSession& bid, XmlNode element);

inline constexpr const char* kMsgConvertBeforeSealing = "投标文件须先转换为签章文件，才能盖章。";
inline constexpr const char* kCaptionSealFailed = "盖章失败";

// The key failed and the person has been told why; nothing more is to be said.
class KeyFailedError : public TbmError {
 public:
  KeyFailedError() : TbmError("数字证书不可用") {}
};

// The seal picture (PNG bytes): the key's own, else the settings' file, else a round seal
// drawn from the organisation of the key's certificate. Throws TbmError when the settings
// name a file that cannot be read.
std::string ChooseSealPicture(const SealingKey& key, const SealSettings& settings);

// A PdfSigner on the bidder's key: the certificates are asked for once (the PIN question, if
// any, comes then), the digest of the signed bytes is computed here and signed on the key.
// Throws CancelledError when the person cancels the PIN question, KeyFailedError when the key
// could not be used (the person was told).
class KeyPdfSigner : public PdfSigner {
 public:
  KeyPdfSigner(CertDevice& device, UserInterface& ui);
  ~KeyPdfSigner() override;
  const SealingKey& Key();
  std::string SignerName() override;
  std::size_t SignatureSizeBound() override;
  std::string Sign(const ByteFeed& signedBytes) override;

 private:
  CertDevice& device_;
  UserInterface& ui_;
  std::optional<SealingKey> key_;
};

// Seals a PDF file of the open bid in place (its linked file in the working folder) and marks
// the bid modified; the next save packs it. The request must carry the seal picture. Returns
// false when the file may not be sealed, the person cancelled, or sealing failed: the person
// was told (caption "盖章失败") except for a cancel, and the file is as it was.
bool SealBidPdf(BidSession& bid, XmlNode element, const SealRequest& request, PdfSigner& signer, UserInterface& ui,
                const OperationControl& control = {});

}  // namespace tbm
