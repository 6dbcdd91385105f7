#pragma once
// The signatures of a PDF file as a reader's signature panel lists them: who signed, when, on
// which page, whether the signature is intact and whether it covers the whole file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "certificates/PadesSignature.h"
#include "viewers/PdfRevisions.h"

namespace tbm {

// What the panel says about a signature, worst first.
enum class PdfSignatureState {
  NotValid,               // the signature does not verify, or cannot be read
  ChangedAfterSigning,    // the signed bytes were changed afterwards
  ModifiedAfterSigning,   // intact, but a later revision changed more than adding signatures
  CertificateNotTrusted,  // intact, but the signer's certificate does not chain to a trusted one
  ValidNotChecked,        // intact; no trusted certificates were given to judge the signer by
  Valid,                  // intact, and the signer's certificate is trusted
};

struct PdfSignatureInfo {
  int index = 0;             // 1 for the earliest signature in the file
  std::string fieldName;     // fully qualified name of the signature field
  std::string signerName;    // CN of the signer's certificate (else the /Name entry)
  std::string organisation;  // O of the signer's certificate, else its OU
  std::string signingTime;   // "2026-03-15 09:30:00 +08:00" as the signature claims it (/M)
  int page = 0;              // page (from 1) of its first widget; 0 when it has none on a page
  std::string subFilter;     // e.g. "ETSI.CAdES.detached"
  CmsCheckResult integrity = CmsCheckResult::Unreadable;
  CertificateTrust trust = CertificateTrust::NotChecked;
  bool coversWholeFile = false;    // its byte ranges reach the end of the file as it is now
  std::uint64_t signedLength = 0;  // where the signed revision ends
  std::string detail;              // a technical reason when not valid or not trusted
  LaterChanges laterChanges;       // what the revisions after the signed one changed

  PdfSignatureState State() const;
};

// Reads and checks every signature of the file, in the order they were made. Signatures are
// checked against the bytes on disk, streamed; trust is judged against the given certificates
// (none: ValidNotChecked rather than Valid). Throws PdfError when the file cannot be read as a
// PDF; a single broken signature is a NotValid row, not an error.
std::vector<PdfSignatureInfo> ReadPdfSignatures(const std::filesystem::path& pdf,
                                                const TrustedCertificates& trusted = TrustedCertificates());

// "有效", "签名后已被修改", ... for the panel and the command line.
std::string PdfSignatureStateText(PdfSignatureState state);
// The state's text with the changes a later revision made: "签名后文件被修改（第 1 页：页面内容）".
std::string PdfSignatureStateText(const PdfSignatureInfo& signature);

}  // namespace tbm
