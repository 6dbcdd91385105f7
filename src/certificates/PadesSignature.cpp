/*
 * Builds PAdES detached CMS signatures and checks the CMS signatures found in PDFs, holding every
 * OpenSSL object in the unique_ptr aliases defined here. Signing starts from a SHA-256 digest,
 * which DigestOfFeed computes from a ByteFeed when the caller gives none. It then prepares a
 * partial signer info, adds the content-type, message-digest and signing-certificate-v2
 * attributes, signs their DER SET itself and encodes the whole ContentInfo. Checking opens the DER
 * through OpenSigned, which fills the caller's CmsCheck with the carried certificates and the
 * first signer's certificate before any verification runs. Failures while making a signature throw
 * SignatureError through Fail, and failures while checking become CmsCheck results.
 */
#include "certificates/PadesSignature.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace tbm {

namespace {

struct CmsDeleter {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct CertStackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct AttrStackDeleter {  // the stack only: its attributes belong to the signer info
  void operator()(STACK_OF(X509_ATTRIBUTE) * s) const { sk_X509_ATTRIBUTE_free(s); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackDeleter>;
using AttrStackPtr = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttrStackDeleter>;

// Never returns: it throws SignatureError with the given message, followed by a full-width colon
// and TakeOpenSslError's text when that text is not empty.
[[noreturn]] void Fail(const std::string& what) {
  const std::string reason = TakeOpenSslError();
  throw SignatureError(reason.empty() ? what : what + "：" + reason);
}

// Takes ownership of an i2d output buffer and frees it on every path. A non-positive length or a
// null buffer gives an empty string, which callers treat as an encoding failure.
std::string DerOf(int length, unsigned char* der) {
  std::string out;
  if (length > 0 && der) out.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The signed attributes as DER SET OF, which is what the signature value covers. The SET is
// sorted by encoding (DER); the SignerInfo's implicit [0] encoding sorts the same way, so a
// verifier re-encoding them as a SET gets these bytes.
std::string SignedAttributesDer(CMS_SignerInfo* si) {
  // The stack only borrows the signer info's attributes, so its deleter frees the stack but not
  // them. Pushing them in index order is enough because the DER encoding sorts the SET.
  AttrStackPtr attrs(sk_X509_ATTRIBUTE_new_null());
  if (!attrs) Fail("无法编码签名属性");
  for (int i = 0; i < CMS_signed_get_attr_count(si); ++i)
    sk_X509_ATTRIBUTE_push(attrs.get(), CMS_signed_get_attr(si, i));
  unsigned char* der = nullptr;
  const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attrs.get()), &der, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
  if (length <= 0) Fail("无法编码签名属性");
  return DerOf(length, der);
}

std::string SignBytes(EVP_PKEY* key, const std::string& bytes) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Two-call form: the first EVP_DigestSign, with a null buffer, only reports the largest
  // signature size. The second call signs the SHA-256 hash of the bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data, bytes.size()) != 1)
    Fail("签名失败");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data, bytes.size()) != 1)
    Fail("签名失败");
  // The real length can be shorter than the reported maximum, because DER-encoded ECDSA values
  // vary in size, so the string is trimmed to it.
  signature.resize(length);
  return signature;
}

void AddSigningCertificateV2(CMS_SignerInfo* si, X509* cert) {
  // The final 1 asks for the issuer and serial to be included beside the SHA-256 certificate hash.
  // No chain is listed, only the signing certificate.
  ESS_SIGNING_CERT_V2* sc = OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), cert, nullptr, 1);
  if (!sc) Fail("无法生成签名证书属性");
  unsigned char* der = nullptr;
  const int length = i2d_ESS_SIGNING_CERT_V2(sc, &der);
  ESS_SIGNING_CERT_V2_free(sc);
  const std::string value = DerOf(length, der);
  // An empty value means the encoding failed. Otherwise the DER of the structure becomes the
  // attribute's SEQUENCE value.
  if (value.empty() || CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE,
                                                   value.data(), static_cast<int>(value.size())) != 1)
    Fail("无法生成签名证书属性");
}

CmsPtr ReadCms(std::string_view der) {
  // d2i takes a long length, so input longer than LONG_MAX is refused rather than truncated, and
  // empty input is not parsed at all.
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  // A well-formed CMS of another type, such as EnvelopedData, is treated the same as unparseable
  // input.
  if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return nullptr;
  return cms;
}

std::vector<X509Ptr> CertificatesOf(CMS_ContentInfo* cms) {
  std::vector<X509Ptr> out;
  CertStackPtr certs(CMS_get1_certs(cms));
  if (!certs) return out;
  while (sk_X509_num(certs.get()) > 0) out.emplace_back(sk_X509_shift(certs.get()));
  return out;
}

// Takes check by value so that the certificates already collected stay in the returned result
// alongside the reason.
CmsCheck Unreadable(CmsCheck check, const std::string& why) {
  check.result = CmsCheckResult::Unreadable;
  check.detail = why;
  ERR_clear_error();
  return check;
}

// The CMS with its certificates, and its first signer matched with its certificate.
struct OpenedCms {
  CmsPtr cms;
  CMS_SignerInfo* signerInfo = nullptr;
};

// Fills check.certificates as soon as the CMS parses, and check.signer once the first signer's
// certificate is found. On any earlier stop it sets problem and leaves signerInfo null, which is
// what callers test. signerInfo points into opened.cms and is valid only while that object lives.
OpenedCms OpenSigned(std::string_view der, CmsCheck& check, std::string& problem) {
  OpenedCms opened;
  opened.cms = ReadCms(der);
  if (!opened.cms) {
    problem = "not a CMS SignedData";
    return opened;
  }
  check.certificates = CertificatesOf(opened.cms.get());
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(opened.cms.get());
  if (!infos || sk_CMS_SignerInfo_num(infos) < 1) {
    problem = "no signer";
    return opened;
  }
  // Matches each signer with its certificate among those the CMS carries.
  CMS_set1_signers_certs(opened.cms.get(), nullptr, 0);
  // Signers whose certificate is absent leave errors in the queue. Clearing them keeps them out of
  // later details, and a missing first-signer certificate is caught just below.
  ERR_clear_error();
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
  X509* signer = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
  if (!signer) {
    problem = "the signer's certificate is not in the signature";
    return opened;
  }
  // get0 only borrows the certificate from the CMS; the extra reference lets check.signer outlive
  // it.
  X509_up_ref(signer);
  check.signer.reset(signer);
  opened.signerInfo = si;
  return opened;
}

bool SameBytes(const ASN1_OCTET_STRING* value, const std::string& bytes) {
  // The lengths are compared first, so std::equal never reads past the octet string. A null value
  // never matches.
  return value && static_cast<std::size_t>(ASN1_STRING_length(value)) == bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)));
}

// A signer info without signed attributes signs the content digest itself.
bool VerifyOverDigest(CMS_SignerInfo* si, X509* signer, const EVP_MD* md, const std::string& digest) {
  EVP_PKEY* pub = X509_get0_pubkey(signer);
  const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
  PkeyCtxPtr ctx(pub ? EVP_PKEY_CTX_new(pub, nullptr) : nullptr);
  // The signature is checked against the precomputed digest directly, with md telling the key
  // which hash produced it, so nothing is hashed again here.
  const bool ok =
      ctx && sig && EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
      EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(sig), static_cast<std::size_t>(ASN1_STRING_length(sig)),
                      reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  // A failed verification is reported only as false. Its queued errors are dropped so that the
  // caller's detail text stays its own.
  ERR_clear_error();
  return ok;
}

}  // namespace

std::string DigestOfFeed(const EVP_MD* md, const ByteFeed& bytes) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) Fail("无法计算摘要");
  // The feed pushes its pieces into this sink. An update failure throws out of the feed, and the
  // context is still freed by its unique_ptr during unwinding.
  bytes([&ctx](const unsigned char* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(ctx.get(), data, size) != 1) Fail("无法计算摘要");
  });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) Fail("无法计算摘要");
  // length is the algorithm's real size, for example 32 bytes for SHA-256, taken out of the
  // EVP_MAX_MD_SIZE buffer.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string MakePadesSignature(EVP_PKEY* key, X509* cert, const std::vector<X509*>& chain,
                               const ByteFeed& signedBytes) {
  return MakePadesSignatureOverDigest(key, cert, chain, DigestOfFeed(EVP_sha256(), signedBytes));
}

// OpenSSL's own signing always adds a signing-time attribute, which PAdES forbids, so the
// signer info is prepared partially, its attributes are set here and the signature value
// over them is made and put in place by hand.
std::string MakePadesSignatureOverDigest(EVP_PKEY* key, X509* cert, const std::vector<X509*>& chain,
                                         const std::string& sha256Digest) {
  if (!key || !cert) throw SignatureError("没有签名密钥或证书");
  // With no signer, no content and CMS_PARTIAL, this yields an empty detached SignedData to which
  // the signer is added next. CMS_BINARY keeps the content bytes untranslated.
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
  if (!cms) Fail("无法生成签名");
  // CMS_PARTIAL keeps OpenSSL from signing now, and CMS_NOSMIMECAP leaves out the S/MIME
  // capabilities attribute. The call fails when the key does not match the certificate. It also
  // adds the signer's certificate to the CMS, which is why the loop below skips that certificate.
  CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert, key, EVP_sha256(), CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP);
  if (!si) Fail("签名密钥与证书不符");
  // Null entries and copies of the signer's certificate are skipped. Any other certificate that is
  // refused is simply left out, and its error is cleared so that it does not attach to a later
  // Fail message.
  for (X509* extra : chain)
    if (extra && X509_cmp(extra, cert) != 0 && CMS_add1_cert(cms.get(), extra) != 1)
      ERR_clear_error();  // duplicates are refused

  // Adds content type id-data and the caller's digest bytes, stored as given, as the
  // message-digest. CMS requires both attributes whenever signed attributes are present.
  if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, sha256Digest.data(),
                                  static_cast<int>(sha256Digest.size())) != 1)
    Fail("无法生成签名属性");
  AddSigningCertificateV2(si, cert);

  // Order matters: the signature covers only the attributes present at this moment, so an
  // attribute added after this line would make it fail to verify. The value is then written into
  // the signer info's existing signature octet string.
  const std::string signature = SignBytes(key, SignedAttributesDer(si));
  if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signature.data(), static_cast<int>(signature.size())) != 1)
    Fail("无法生成签名");
  unsigned char* der = nullptr;
  // der starts null so that i2d allocates the buffer, which DerOf then frees.
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  std::string out = DerOf(length, der);
  if (out.empty()) Fail("无法编码签名");
  return out;
}

// Estimates from the parts that vary: a fixed 2048 bytes, the key's maximum signature size (1024
// when unknown) and each certificate's DER size. Example: a 2048-bit RSA key (256), a 1200-byte
// signer certificate counted twice and one 1100-byte chain certificate give 2048 + 256 + 2400 +
// 1100 = 5804.
std::size_t PadesSignatureSizeBound(EVP_PKEY* key, X509* cert, const std::vector<X509*>& chain) {
  std::size_t bound = 2048;  // structure, attributes, algorithm identifiers
  const int keySize = key ? EVP_PKEY_get_size(key) : 0;
  bound += keySize > 0 ? static_cast<std::size_t>(keySize) : 1024;
  auto add = [&bound](X509* c) {
    const int size = c ? i2d_X509(c, nullptr) : 0;
    if (size > 0) bound += static_cast<std::size_t>(size);
  };
  add(cert);
  add(cert);  // its issuer and serial appear twice more: signer identifier and ESS attribute
  for (X509* c : chain) add(c);
  return bound;
}

CmsCheck CheckDetachedCms(std::string_view der, const ByteFeed& signedBytes) {
  CmsCheck check;
  std::string problem;
  OpenedCms opened = OpenSigned(der, check, problem);
  if (!opened.signerInfo) return Unreadable(std::move(check), problem);
  CMS_SignerInfo* si = opened.signerInfo;

  X509_ALGOR* digestAlg = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
  const ASN1_OBJECT* digestOid = nullptr;
  if (digestAlg) X509_ALGOR_get0(&digestOid, nullptr, nullptr, digestAlg);
  // The signer's own digest algorithm decides how the feed is hashed. An OID for which OpenSSL
  // knows no digest makes the signature Unreadable rather than bad.
  const EVP_MD* md = digestOid ? EVP_get_digestbyobj(digestOid) : nullptr;
  if (!md) return Unreadable(std::move(check), "unknown digest algorithm");
  const std::string digest = DigestOfFeed(md, signedBytes);

  // A count below zero means the signer info has no signed attributes at all, so the signature
  // covers the content digest itself.
  if (CMS_signed_get_attr_count(si) < 0) {
    check.result =
        VerifyOverDigest(si, check.signer.get(), md, digest) ? CmsCheckResult::Valid : CmsCheckResult::BadSignature;
    if (check.result != CmsCheckResult::Valid) check.detail = "signature value does not verify";
    return check;
  }
  // Position -3 makes OpenSSL return null unless exactly one message-digest attribute, holding
  // exactly one OCTET STRING value, is present.
  auto* messageDigest = static_cast<ASN1_OCTET_STRING*>(
      CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  if (!messageDigest) return Unreadable(std::move(check), "no message-digest attribute");
  // Verifies the signature over the signed attributes with the public key of the certificate
  // OpenSigned matched. This runs before the digest comparison, so a broken signature is reported
  // as BadSignature even when the bytes also differ.
  if (CMS_SignerInfo_verify(si) != 1) {
    check.result = CmsCheckResult::BadSignature;
    check.detail = "signature value does not verify: " + TakeOpenSslError();
    return check;
  }
  // Both values come from the same digest algorithm, so equal bytes mean the feed is exactly what
  // was signed.
  check.result = SameBytes(messageDigest, digest) ? CmsCheckResult::Valid : CmsCheckResult::DigestMismatch;
  if (check.result != CmsCheckResult::Valid) check.detail = "digest mismatch";
  return check;
}

CmsCheck CheckSha1DigestCms(std::string_view der, const ByteFeed& signedBytes) {
  CmsCheck check;
  std::string problem;
  OpenedCms opened = OpenSigned(der, check, problem);
  if (!opened.signerInfo) return Unreadable(std::move(check), problem);
  BioPtr content(BIO_new(BIO_s_mem()));
  if (!content) return Unreadable(std::move(check), "out of memory");
  // CMS_verify checks the signature and writes the encapsulated content into the memory BIO.
  // CMS_NO_SIGNER_CERT_VERIFY skips chain building, which TrustedCertificates::Check does
  // separately.
  if (CMS_verify(opened.cms.get(), nullptr, nullptr, nullptr, content.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) !=
      1) {
    check.result = CmsCheckResult::BadSignature;
    check.detail = "signature value does not verify: " + TakeOpenSslError();
    return check;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(content.get(), &data);
  // Content wrapped as an OCTET STRING is 22 bytes long: tag 0x04, length 20 and the 20-byte SHA-1
  // digest, so the two header bytes are dropped below. Content that is already 20 bytes long is
  // compared as it is.
  std::string signedDigest = length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
  // The content is an OCTET STRING holding the digest.
  if (signedDigest.size() == 22 && signedDigest[0] == 0x04 && signedDigest[1] == 20) signedDigest.erase(0, 2);
  check.result =
      signedDigest == DigestOfFeed(EVP_sha1(), signedBytes) ? CmsCheckResult::Valid : CmsCheckResult::DigestMismatch;
  if (check.result != CmsCheckResult::Valid) check.detail = "digest mismatch";
  return check;
}

// Keeps the OpenSSL store type out of the header; a null store_ is what marks an empty set of
// trusted certificates.
struct TrustedCertificates::Store {
  StorePtr store;
};

TrustedCertificates::TrustedCertificates() = default;
TrustedCertificates::~TrustedCertificates() = default;
TrustedCertificates::TrustedCertificates(TrustedCertificates&&) noexcept = default;
TrustedCertificates& TrustedCertificates::operator=(TrustedCertificates&&) noexcept = default;

TrustedCertificates TrustedCertificates::FromPemFile(const std::filesystem::path& pem) {
  std::ifstream in(pem, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching end of file sets failbit as well as eofbit, so only a stream that failed before the
  // end counts as unreadable.
  if (!in.good() && !in.eof()) throw SignatureError("无法读取受信任的证书文件：" + pem.string());
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  StorePtr store(X509_STORE_new());
  if (!bio || !store) Fail("无法读取受信任的证书文件");
  int count = 0;
  // Reads certificates until PEM_read_bio_X509 finds no more. The store keeps its own reference,
  // so each certificate read is freed here, and a certificate the store refuses is not counted.
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509Ptr owned(cert);
    if (X509_STORE_add_cert(store.get(), cert) == 1) ++count;
  }
  // Running out of certificates leaves a PEM error in the queue; it is expected here and is
  // cleared.
  ERR_clear_error();
  if (count == 0) throw SignatureError("受信任的证书文件中没有证书：" + pem.string());
  TrustedCertificates trusted;
  trusted.store_ = std::make_unique<Store>();
  trusted.store_->store = std::move(store);
  return trusted;
}

bool TrustedCertificates::Empty() const { return !store_; }

CertificateTrust TrustedCertificates::Check(X509* signer, const std::vector<X509Ptr>& intermediates,
                                            std::string* detail) const {
  // A missing store is checked before a null signer: without trusted certificates nothing is
  // judged.
  if (!store_) return CertificateTrust::NotChecked;
  if (!signer) return CertificateTrust::NotTrusted;
  CertStackPtr untrusted(sk_X509_new_null());
  for (const X509Ptr& c : intermediates)
    if (X509_up_ref(c.get()) == 1) sk_X509_push(untrusted.get(), c.get());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  // Builds and checks the chain at the current time against the store's certificates, using the
  // intermediates only as untrusted helpers.
  const bool ok = ctx && X509_STORE_CTX_init(ctx.get(), store_->store.get(), signer, untrusted.get()) == 1 &&
                  X509_verify_cert(ctx.get()) == 1;
  // detail receives OpenSSL's text for the store context's error code, and only when verification
  // failed and a context exists.
  if (!ok && detail && ctx) *detail = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  ERR_clear_error();
  return ok ? CertificateTrust::Trusted : CertificateTrust::NotTrusted;
}

}  // namespace tbm
