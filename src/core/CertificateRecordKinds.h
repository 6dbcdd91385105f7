#pragma once
// The kinds a certificate record of CAInfo.xml is marked with. Generation writes them, opening
// and the verifier look for the bidder's signature record, the certificate dialog names them.
#include <string>

#include "core/XmlUtil.h"

namespace tbm {

// Whose certificate a record describes (attribute SFLX).
enum class CertHolder { Tenderer = 1, Registrar = 2, Bidder = 3 };
// Which of its holder's certificates a record carries (attribute ZSLX).
enum class CertKind { Signature = 1, Encryption = 2 };

inline constexpr const char* kCertHolderAttr = "SFLX";
inline constexpr const char* kCertKindAttr = "ZSLX";

// The attribute text of a kind, as records are written and compared.
inline std::string RecordCode(CertHolder holder) { return std::to_string(static_cast<int>(holder)); }
inline std::string RecordCode(CertKind kind) { return std::to_string(static_cast<int>(kind)); }

// True for the record of the bidder's signature certificate with organisation code `code`.
inline bool IsBidderSignatureRecord(XmlNode record, const std::string& code) {
  return Attr(record, kCertHolderAttr) == RecordCode(CertHolder::Bidder) &&
         Attr(record, kCertKindAttr) == RecordCode(CertKind::Signature) && Attr(record, "QYDM") == code;
}

}  // namespace tbm
