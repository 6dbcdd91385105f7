#pragma once
// CMS signatures inside PDF files: making a PAdES baseline B-B signature and checking the
// signatures that PDF readers know (detached CMS, and the older SHA-1 digest form).
//
// Nothing here knows the PDF file: the signed bytes come in through a feed, so a caller can
// stream them from disk, and the private key is an EVP_PKEY that may live on a token.
#include <openssl/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/CmsText.h"
#include "core/Errors.h"

namespace tbm {

// Making or checking a signature failed for a reason of the key or the data, not the person.
class SignatureError : public TbmError {
 public:
  using TbmError::TbmError;
};

// Hands the signed bytes to a sink, in order and in pieces of any size. A feed may be called
// more than once and gives the same bytes each time; it throws when the bytes cannot be read.
using ByteSink = std::function<void(const unsigned char* data, std::size_t size)>;
using ByteFeed = std::function<void(const ByteSink& sink)>;

// A detached CMS SignedData in DER, as a PDF signature of subfilter ETSI.CAdES.detached
// carries it: SHA-256; signed attributes content-type (id-data), message-digest and the ESS
// signing-certificate-v2; no signing-time attribute (PAdES puts the claimed time in the
// signature dictionary's /M instead); the signer's certificate and its chain included.
// Throws SignatureError when the key does not sign (a token that was removed, a key that does
// not belong to the certificate).
std::string MakePadesSignature(EVP_PKEY* key, X509* cert, const std::vector<X509*>& chain, const ByteFeed& signedBytes);
// The same over a SHA-256 digest the caller computed.
std::string MakePadesSignatureOverDigest(EVP_PKEY* key, X509* cert, const std::vector<X509*>& chain,
                                         const std::string& sha256Digest);
// Bytes enough for what MakePadesSignature makes with this key and these certificates.
std::size_t PadesSignatureSizeBound(EVP_PKEY* key, X509* cert, const std::vector<X509*>& chain);

// The digest of what a feed gives, with a digest of OpenSSL's name ("SHA256").
std::string DigestOfFeed(const EVP_MD* md, const ByteFeed& bytes);

// What checking a CMS signature over some bytes found.
enum class CmsCheckResult {
  Valid,           // the signature is intact over exactly these bytes
  DigestMismatch,  // a sound signature, but over other bytes: changed after signing
  BadSignature,    // the signature value does not verify with the signer's certificate
  Unreadable,      // not a SignedData we can read, or no signer certificate in it
};

struct CmsCheck {
  CmsCheckResult result = CmsCheckResult::Unreadable;
  X509Ptr signer;                     // the signing certificate, when the CMS carries it
  std::vector<X509Ptr> certificates;  // every certificate the CMS carries (for the chain)
  std::string detail;                 // why, in technical words, when not valid
};

// A detached signature (adbe.pkcs7.detached, ETSI.CAdES.detached) over the bytes of the feed.
CmsCheck CheckDetachedCms(std::string_view der, const ByteFeed& signedBytes);
// adbe.pkcs7.sha1: the CMS encapsulates the SHA-1 digest of the bytes and signs that.
CmsCheck CheckSha1DigestCms(std::string_view der, const ByteFeed& signedBytes);

// Whether a signer's certificate chains to a certificate the person trusts.
enum class CertificateTrust {
  NotChecked,  // no trusted certificates were given
  Trusted,
  NotTrusted,
};

// Certificates of authorities that are trusted, read from a PEM file holding one or more.
class TrustedCertificates {
 public:
  TrustedCertificates();  // none: every check says NotChecked
  ~TrustedCertificates();
  TrustedCertificates(TrustedCertificates&&) noexcept;
  TrustedCertificates& operator=(TrustedCertificates&&) noexcept;
  // Throws SignatureError when the file cannot be read or holds no certificate.
  static TrustedCertificates FromPemFile(const std::filesystem::path& pem);

  bool Empty() const;
  // Builds the chain from signer through the intermediates to a trusted certificate, as of
  // now; detail tells why it failed.
  CertificateTrust Check(X509* signer, const std::vector<X509Ptr>& intermediates, std::string* detail = nullptr) const;

 private:
  struct Store;
  std::unique_ptr<Store> store_;
};

}  // namespace tbm
