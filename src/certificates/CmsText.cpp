/*
 * Converts between OpenSSL objects and Base64 or readable text, and does the CMS work of signing,
 * enveloping, opening and verifying text. Input text is wrapped in read-only memory BIOs, CMS
 * results leave as DER encoded to Base64, and incoming Base64 is decoded and parsed with d2i
 * before its content type is checked. The CMS and chain functions clear OpenSSL's error queue
 * first, so a following TakeOpenSslError reports this call's failure. Temporary OpenSSL objects
 * sit in unique_ptrs whose deleters call the matching free function.
 */
#include "certificates/CmsText.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdint>
#include <ctime>

#include "core/Paths.h"

namespace tbm {

void X509Deleter::operator()(X509* x) const { X509_free(x); }
void PkeyDeleter::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CmsDeleter {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;

BioPtr ReadOnlyBio(std::string_view bytes) {
  // BIO_new_mem_buf takes an int length, so larger input yields null, which every caller treats as
  // failure. The BIO reads the caller's bytes in place, so they must outlive it.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::optional<std::string> CmsToBase64(CMS_ContentInfo* cms) {
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  if (length <= 0) return std::nullopt;
  std::string text = Base64Encode(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(length)));
  OPENSSL_free(der);
  return text;
}

CmsPtr CmsFromBase64(std::string_view text) {
  auto der = Base64Decode(text);
  if (!der || der->empty()) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der->size())));
}

// Copies what a memory BIO holds and wipes it there: the BIO may hold an opened secret.
std::string TakeMemoryBio(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string out;
  if (length > 0 && data) {
    out.assign(data, static_cast<size_t>(length));
    // Wiping the BIO's own buffer leaves the secret only in the returned string, which the caller
    // then owns.
    OPENSSL_cleanse(data, static_cast<size_t>(length));
  }
  return out;
}

// X509_get_key_usage takes a non-const pointer because it may cache extension data. It returns all
// bits set when the certificate has no key usage extension.
std::uint32_t KeyUsageOf(const X509* cert) { return X509_get_key_usage(const_cast<X509*>(cert)); }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8
  // characters, the last one padding.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return {};
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') clean.push_back(c);
  // Empty or all-white-space input decodes to an empty string rather than failing.
  if (clean.empty()) return std::string();
  // EVP_DecodeBlock needs whole four-character groups and an int length.
  if (clean.size() % 4 != 0 || clean.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  // Three bytes per group is the most the text can hold; the padding is trimmed below.
  std::string out(clean.size() / 4 * 3, '\0');
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (decoded < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  if (clean.back() == '=') ++padding;
  if (clean[clean.size() - 2] == '=') ++padding;
  // "QQ==" decodes as three bytes, the last two of them zero; the two '=' give padding 2, which
  // leaves one byte.
  out.resize(static_cast<size_t>(decoded) - padding);
  return out;
}

std::string CertToBase64(const X509* cert) {
  if (!cert) return {};
  unsigned char* der = nullptr;
  // Same DER-then-Base64 path as CmsToBase64, with an empty string for a null or unencodable
  // certificate.
  const int length = i2d_X509(cert, &der);
  if (length <= 0) return {};
  std::string text = Base64Encode(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(length)));
  OPENSSL_free(der);
  return text;
}

X509Ptr CertFromBase64(std::string_view text) {
  auto der = Base64Decode(text);
  if (!der || der->empty()) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
}

std::string CertToPem(const X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string DnText(const X509_NAME* name) {
  std::string text;
  if (!name) return text;
  // Walks the entries from last to first. Names are stored least specific first, so C= ends up
  // last in the text.
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const int nid = OBJ_obj2nid(object);
    std::string key;
    if (nid != NID_undef) {
      key = OBJ_nid2sn(nid);
    } else {
      char numeric[128];
      OBJ_obj2txt(numeric, sizeof numeric, object, 1);
      key = numeric;
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    std::string value = length > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) : "";
    OPENSSL_free(utf8);
    if (!text.empty()) text += ", ";
    text += key + "=" + value;
  }
  return text;
}

std::string SubjectText(const X509* cert) { return cert ? DnText(X509_get_subject_name(cert)) : std::string(); }
std::string IssuerText(const X509* cert) { return cert ? DnText(X509_get_issuer_name(cert)) : std::string(); }

bool AllowsSigning(const X509* cert) { return (KeyUsageOf(cert) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0; }
bool AllowsEnciphering(const X509* cert) {
  return (KeyUsageOf(cert) & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT)) != 0;
}
bool IsCaCertificate(const X509* cert) { return (X509_get_extension_flags(const_cast<X509*>(cert)) & EXFLAG_CA) != 0; }

std::optional<std::string> CmsSignText(X509* cert, EVP_PKEY* key, std::string_view text) {
  ERR_clear_error();
  auto content = ReadOnlyBio(text);
  if (!content || !cert || !key) return std::nullopt;
  // CMS_PARTIAL keeps the structure open so the signer can be added with SHA-256 before CMS_final
  // hashes the content. CMS_DETACHED leaves the text out, CMS_BINARY keeps its bytes unconverted,
  // and CMS_NOSMIMECAP omits the S/MIME capabilities attribute.
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms) return std::nullopt;
  if (!CMS_add1_signer(cms.get(), cert, key, EVP_sha256(), flags)) return std::nullopt;
  if (!CMS_final(cms.get(), content.get(), nullptr, flags)) return std::nullopt;
  return CmsToBase64(cms.get());
}

std::optional<std::string> CmsEnvelopeText(X509* recipient, std::string_view text) {
  ERR_clear_error();
  auto content = ReadOnlyBio(text);
  if (!content || !recipient) return std::nullopt;
  STACK_OF(X509)* recipients = sk_X509_new_null();
  if (!recipients) return std::nullopt;
  // The stack only lends recipient to CMS_encrypt; sk_X509_free releases the stack, not the
  // certificate.
  sk_X509_push(recipients, recipient);
  CmsPtr cms(CMS_encrypt(recipients, content.get(), EVP_aes_256_cbc(), CMS_BINARY));
  sk_X509_free(recipients);
  if (!cms) return std::nullopt;
  return CmsToBase64(cms.get());
}

std::optional<std::string> CmsOpenEnvelope(X509* recipient, EVP_PKEY* key, std::string_view sealed) {
  ERR_clear_error();
  auto cms = CmsFromBase64(sealed);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped || !recipient || !key) return std::nullopt;
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) return std::nullopt;
  // Naming the recipient certificate makes OpenSSL pick only the matching recipient info, so
  // an envelope for another key fails cleanly instead of being tried with ours.
  if (!CMS_decrypt(cms.get(), key, recipient, nullptr, out.get(), CMS_BINARY)) {
    // On failure the BIO may hold partly decrypted bytes, so it is wiped and its content
    // discarded.
    TakeMemoryBio(out.get());
    return std::nullopt;
  }
  return TakeMemoryBio(out.get());
}

bool CmsVerifyText(std::string_view signature, std::string_view text, std::string& signerCert) {
  ERR_clear_error();
  signerCert.clear();
  auto cms = CmsFromBase64(signature);
  // Only detached SignedData is accepted, since the content comes in separately as text.
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get())) return false;
  auto content = ReadOnlyBio(text);
  if (!content) return false;
  // CMS_NO_SIGNER_CERT_VERIFY checks the signature against the embedded certificate without
  // building that certificate's chain.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return false;
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  // CMS_get0_signers returns a new stack of certificates it does not own, so only the stack is
  // freed; the first signer is the one reported.
  if (signers && sk_X509_num(signers) > 0) signerCert = CertToBase64(sk_X509_value(signers, 0));
  sk_X509_free(signers);
  return !signerCert.empty();
}

namespace {

std::string TimeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// The reasons a person meets, in words; anything else as OpenSSL words it.
std::string ChainProblem(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "不是由受信任的CA签发";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return "CA的签名无效";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "证书链中有证书已过期";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "证书链中有证书尚未生效";
    case X509_V_ERR_INVALID_CA: return "签发者不是CA证书";
    default: return X509_verify_cert_error_string(error);
  }
}

}  // namespace

CertPeriod CertValidityNow(const X509* cert) {
  CertPeriod period;
  const ASN1_TIME* from = X509_get0_notBefore(cert);
  const ASN1_TIME* to = X509_get0_notAfter(cert);
  period.notBefore = TimeText(from);
  period.notAfter = TimeText(to);
  // X509_cmp_current_time is negative for a time in the past, positive for one in the future and 0
  // on error, so a notBefore not yet passed gives -1.
  if (X509_cmp_current_time(from) >= 0) period.now = -1;  // also when the time cannot be read
  else if (X509_cmp_current_time(to) <= 0) period.now = 1;
  return period;
}

ChainResult CheckCertChain(X509* cert, const std::filesystem::path& trustedCaPem) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  ERR_clear_error();
  if (!store || X509_STORE_load_file(store.get(), trustedCaPem.string().c_str()) != 1) {
    // The failed load's errors are dropped so that a later TakeOpenSslError does not report them.
    ERR_clear_error();
    return {false, "无法读取受信任的CA证书文件：" + PathToUtf8(trustedCaPem)};
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), cert, nullptr) != 1) {
    return {false, "无法检查证书链 " + TakeOpenSslError()};
  }
  // Any CA of the file counts, an intermediate as much as a root.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
  const bool trusted = X509_verify_cert(context.get()) == 1;
  ChainResult result{trusted, {}};
  if (trusted) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    // The chain ends with the anchor it was verified against, which with a partial chain may be an
    // intermediate from the file. An empty chain falls back to the certificate itself.
    const X509* anchor = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, sk_X509_num(chain) - 1) : cert;
    result.detail = SubjectText(anchor);
  } else {
    // The store context's error code gives the reason verification stopped, worded by
    // ChainProblem.
    result.detail = ChainProblem(X509_STORE_CTX_get_error(context.get()));
  }
  ERR_clear_error();
  return result;
}

std::string TakeOpenSslError() {
  // ERR_get_error takes the oldest error; any later ones are discarded with the rest of the queue.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace tbm
