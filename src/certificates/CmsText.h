#pragma once
// Certificates, signatures and envelopes as texts, on OpenSSL. Nothing here touches a token:
// the private keys come in as EVP_PKEY handles, which may be backed by one.
#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tbm {

struct X509Deleter {
  void operator()(X509* x) const;
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const;
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Base64 without line breaks; decoding ignores white space and fails on anything else.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

std::string CertToBase64(const X509* cert);
X509Ptr CertFromBase64(std::string_view text);
std::string CertToPem(const X509* cert);

// "CN=..., OU=..., O=..., C=..." with the most specific item first and values in UTF-8
// exactly as the certificate holds them (no escaping, so the field rules read them whole).
std::string DnText(const X509_NAME* name);
std::string SubjectText(const X509* cert);
std::string IssuerText(const X509* cert);

// What a certificate may be used for, by its key usage; a certificate without that extension
// may be used for anything.
bool AllowsSigning(const X509* cert);      // digitalSignature or nonRepudiation
bool AllowsEnciphering(const X509* cert);  // keyEncipherment or dataEncipherment
bool IsCaCertificate(const X509* cert);

// Base64 of a DER CMS SignedData over the bytes of text: detached, SHA-256, signer
// certificate included. Nothing when signing failed.
std::optional<std::string> CmsSignText(X509* cert, EVP_PKEY* key, std::string_view text);
// Base64 of a DER CMS EnvelopedData of text for recipient, AES-256 content encryption.
std::optional<std::string> CmsEnvelopeText(X509* recipient, std::string_view text);
// Opens an envelope made for recipient with its private key; nothing when the text is not an
// envelope, is not for this recipient, or decryption failed.
std::optional<std::string> CmsOpenEnvelope(X509* recipient, EVP_PKEY* key, std::string_view sealed);
// True when signature is a valid detached SignedData over the bytes of text; signerCert is
// then the signing certificate (Base64 DER). The signer's certificate chain is not judged.
bool CmsVerifyText(std::string_view signature, std::string_view text, std::string& signerCert);

// The certificate's validity period, its ends as "YYYY-MM-DD HH:MM:SS" (UTC), and where the
// present moment lies: before it (-1), within it (0) or after it (1).
struct CertPeriod {
  std::string notBefore, notAfter;
  int now = 0;
};
CertPeriod CertValidityNow(const X509* cert);

// Whether the certificate chains to one of the CA certificates of a PEM file, any of which
// may be the anchor. detail: the anchor's subject when it does, otherwise why not.
struct ChainResult {
  bool trusted = false;
  std::string detail;
};
ChainResult CheckCertChain(X509* cert, const std::filesystem::path& trustedCaPem);

// The first error on OpenSSL's queue as text, and the queue emptied.
std::string TakeOpenSslError();

}  // namespace tbm
