#pragma once
// A certificate key held in memory, for tests of the flows that sign and seal: the same
// operations as the bidder's USB key, on OpenSSL keys made on the spot and certificates
// issued by a test authority whose OU is the accepted one.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "certificates/CertDevice.h"
#include "certificates/CertFields.h"
#include "certificates/CmsText.h"
#include "certificates/PadesSignature.h"

namespace tbm::test {

class SoftwareKey : public CertDevice {
 public:
  // A key whose certificate subject is CN=name, OU=orgCode, issued by CN=issuerName, OU=issuerOU.
  SoftwareKey(const std::string& orgCode, const std::string& name, const std::string& issuerOU = "SZCA",
              const std::string& issuerName = "SZCA Test CA") {
    caKey_ = NewKey();
    ca_ = Issue(caKey_.get(), caKey_.get(), nullptr, issuerName, issuerOU, true, "keyCertSign,cRLSign");
    key_ = NewKey();
    cert_ = Issue(key_.get(), caKey_.get(), ca_.get(), name, orgCode, false,
                  "digitalSignature,nonRepudiation,keyEncipherment");
  }

  bool present = true;      // false: as if no key were inserted
  bool cancelsPin = false;  // true: as if the person cancelled the PIN question
  int signatures = 0;

  KeyResult Open(UserInterface&) override {
    if (cancelsPin) return KeyResult::Cancelled;
    return present ? KeyResult::Done : KeyResult::NoKey;
  }
  void Close() override {}
  bool IsOpen() const override { return present && !cancelsPin; }
  std::optional<std::string> GetSignCert(UserInterface& ui) override {
    if (!Usable(ui)) return std::nullopt;
    return CertToBase64(cert_.get());
  }
  std::optional<std::string> GetEncCert(UserInterface& ui) override {
    if (Open(ui) != KeyResult::Done) return std::nullopt;
    return CertToBase64(cert_.get());
  }
  std::optional<std::string> GetCertInfo(CertInfo item, UserInterface& ui) override {
    if (!Usable(ui)) return std::nullopt;
    return item == CertInfo::DN ? SubjectText(cert_.get()) : IssuerText(cert_.get());
  }
  std::optional<std::string> SignText(const std::string&, const std::string& text, UserInterface& ui) override {
    if (!Usable(ui)) return std::nullopt;
    ++signatures;
    return CmsSignText(cert_.get(), key_.get(), text);
  }
  std::optional<std::string> EnvelopeText(const std::string& text, UserInterface& ui) override {
    if (Open(ui) != KeyResult::Done) return std::nullopt;
    return CmsEnvelopeText(cert_.get(), text);
  }
  std::optional<std::string> OpenEnvelope(const std::string& sealed, UserInterface& ui) override {
    if (Open(ui) != KeyResult::Done) return std::nullopt;
    return CmsOpenEnvelope(cert_.get(), key_.get(), sealed);
  }
  KeyResult GetSealingKey(SealingKey& key, UserInterface& ui) override {
    const KeyResult result = Open(ui);
    if (result == KeyResult::NoKey) ui.ShowMsgBox(kMsgSignCertFailed, kCaptionSignCert, CertWarningFlags());
    if (result != KeyResult::Done) return result;
    key = {CertToBase64(cert_.get()), {CertToBase64(ca_.get())}, sealPng};
    return result;
  }
  KeyResult SignPdfDigest(const std::string& digest, std::string& cms, UserInterface& ui) override {
    const KeyResult result = Open(ui);
    if (result == KeyResult::NoKey) ui.ShowMsgBox(kMsgSignCertFailed, kCaptionSignCert, CertWarningFlags());
    if (result != KeyResult::Done) return result;
    ++signatures;
    cms = MakePadesSignatureOverDigest(key_.get(), cert_.get(), {ca_.get()}, digest);
    return result;
  }
  std::string sealPng;  // the seal picture the key stores; empty: none
  std::string IssuerOU() const override { return "SZCA"; }
  std::filesystem::path TrustedCAFile() const override { return trustedCAFile; }
  std::filesystem::path trustedCAFile;  // what the checks trust; empty: chains are not checked
  std::string LastDetail() const override { return {}; }
  std::string TokenLabel() const override { return "software"; }

  // The key and certificates themselves, for code that signs with an EVP_PKEY.
  EVP_PKEY* PrivateKey() const { return key_.get(); }
  X509* Certificate() const { return cert_.get(); }
  X509* CaCertificate() const { return ca_.get(); }

  // Gives the key a new certificate of the same authority, valid from notBefore to notAfter
  // seconds from now (an expired one, say).
  void Reissue(long notBefore, long notAfter) {
    const std::string ou = DnValue(SubjectText(cert_.get()), "OU"), cn = DnValue(SubjectText(cert_.get()), "CN");
    cert_ = Issue(key_.get(), caKey_.get(), ca_.get(), cn, ou, false, "digitalSignature,nonRepudiation,keyEncipherment",
                  notBefore, notAfter);
  }

 private:
  // As the device does: a missing key is told as a missing signature certificate when a
  // signature needs it; a cancelled PIN question is told nothing.
  bool Usable(UserInterface& ui) {
    const KeyResult result = Open(ui);
    if (result == KeyResult::NoKey) ui.ShowMsgBox(kMsgSignCertFailed, kCaptionSignCert, CertWarningFlags());
    return result == KeyResult::Done;
  }

  static PkeyPtr NewKey() { return PkeyPtr(EVP_RSA_gen(2048)); }

  static X509Ptr Issue(EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, X509* issuer, const std::string& cn,
                       const std::string& ou, bool ca, const char* usage, long notBefore = -3600,
                       long notAfter = 3600L * 24 * 365) {
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(ou.c_str()), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, usage)) {
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    }
    if (X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE")) {
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
  }

  PkeyPtr caKey_, key_;
  X509Ptr ca_, cert_;
};

}  // namespace tbm::test
