#pragma once
// Sealing a PDF: the company's seal put on a page as a PDF digital signature (PAdES baseline
// B-B), appended to the file as an incremental update so that every earlier signature stays
// valid.
#include <openssl/types.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "certificates/PadesSignature.h"
#include "core/Progress.h"

namespace tbm {

// Who signs a seal. Sealing asks for the name and the size first, reserves room in the file,
// and then asks for the signature over the file's bytes outside that room.
class PdfSigner {
 public:
  virtual ~PdfSigner() = default;
  // The certificate holder's common name, shown by readers as the signer (/Name).
  virtual std::string SignerName() = 0;
  // Bytes enough for the signature Sign will make.
  virtual std::size_t SignatureSizeBound() = 0;
  // A detached CMS SignedData in DER over the given bytes (ETSI.CAdES.detached). Throws
  // CancelledError when the person cancels (a PIN question), another TbmError on failure.
  virtual std::string Sign(const ByteFeed& signedBytes) = 0;
};

// A signer holding its key and certificates as OpenSSL objects: a software key, or a token's
// key that libp11 gives as an EVP_PKEY. The objects are borrowed and must outlive the signer.
class PadesPdfSigner : public PdfSigner {
 public:
  PadesPdfSigner(EVP_PKEY* key, X509* cert, std::vector<X509*> chain);
  std::string SignerName() override;
  std::size_t SignatureSizeBound() override;
  std::string Sign(const ByteFeed& signedBytes) override;

 private:
  EVP_PKEY* key_;
  X509* cert_;
  std::vector<X509*> chain_;
};

inline constexpr double kDefaultSealWidthMm = 42.0;

struct SealRequest {
  // The page (from 1) and the seal's centre in millimetres from the top-left corner of the
  // page as it is shown (its /Rotate applied, within its crop box).
  int page = 1;
  double xMm = 0;
  double yMm = 0;
  // 骑缝章: the seal across the right edge of every page, each page carrying its vertical
  // slice of the picture (the first page the leftmost), all under one signature. Only yMm is
  // used, measured on each page.
  bool across = false;
  std::string sealPng;                       // the seal picture, drawn at its natural aspect
  double sealWidthMm = kDefaultSealWidthMm;  // how wide the whole seal is on paper
  std::time_t signingTime = 0;               // the claimed time (/M); 0 = now
};

struct SealResult {
  std::string fieldName;  // the new signature field, e.g. "Signature2"
  std::uint64_t fileSize = 0;
};

// Seals source and writes the result to target (which may be source itself): target is
// written under another name beside it and renamed over it only when complete, so on any
// failure both files are as they were. Throws PdfError for a PDF that cannot be read (damaged,
// encrypted, certified against changes), a page or position outside the document, an
// unreadable seal picture or a file that cannot be written; the signer's errors (and
// CancelledError) pass through.
SealResult SealPdf(const std::filesystem::path& source, const std::filesystem::path& target, const SealRequest& request,
                   PdfSigner& signer, const OperationControl& control = {});

}  // namespace tbm
