#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "certificates/CertFields.h"
#include "core/Settings.h"
#include "core/UserInterface.h"

namespace tbm {

class IniFile;

// What the person is told when the key cannot be used; every one is a warning box, after
// which the running command stops without a further message.
inline constexpr const char* kMsgCertTypeFailed = "设置证书类型失败！";  // the PKCS#11 module did not load
inline constexpr const char* kCaptionCertType = "设置类型";
inline constexpr const char* kMsgCertInitFailed = "用户证书初始化失败！";  // no token, or no login
inline constexpr const char* kCaptionCertInit = "初始化";
inline constexpr const char* kMsgSignCertFailed = "获取签名证书失败！";  // no signature certificate
inline constexpr const char* kCaptionSignCert = "获取证书";
inline constexpr const char* kMsgPdfSignFailed = "数字证书签名失败！";  // the key refused to sign a seal
inline constexpr const char* kCaptionPdfSign = "签名";

inline MsgFlags CertWarningFlags() { return {MsgIcon::Warning, MsgButtons::Ok, false, MsgResult::Ok}; }

// The two distinguished names of the key's signature certificate that callers read fields of.
enum class CertInfo {
  DN,      // the subject
  ISSUER,  // the issuer
};

// Section CAINFO of the settings file (core/Settings.h), and where our own SoftHSM configuration lives.
struct CertDeviceSettings {
  std::string caTypeName;        // CaTypeName: read for completeness, no effect
  int caTypeCode = 0;            // CaTypeCode: 0..4, anything else counts as 0; 2 opens the key at start-up
  std::filesystem::path module;  // Pkcs11Module: the PKCS#11 library of the key
  std::string tokenLabel;        // TokenLabel: empty = the first token holding a signature certificate
  std::string issuerOU = DefaultOf(Setting::IssuerOU);  // IssuerOU: the issuer OU an organisation code requires
  // TrustedCAFile: a PEM file of the CAs a signer's certificate must chain to when a formal
  // bid is checked; a relative name is below the program's folder; empty: not checked.
  std::filesystem::path trustedCAFile;
  // The program's own SoftHSM configuration (AppDir/tokens/softhsm2.conf). Used for the
  // process when the module is SoftHSM's and the file exists, so demo tokens are found
  // without the person setting SOFTHSM2_CONF.
  std::filesystem::path softhsmConfig;
};

// The module a fresh installation uses: SoftHSM2 where the system keeps it.
std::filesystem::path DefaultPkcs11Module();
// True when the module file is a SoftHSM library (by its name).
bool IsSoftHsmModule(const std::filesystem::path& module);
// AppDir/tokens: where demo tokens and our SoftHSM configuration live.
std::filesystem::path TokenFolder(const std::filesystem::path& appDir);
std::filesystem::path SoftHsmConfigFile(const std::filesystem::path& appDir);

CertDeviceSettings ReadCertDeviceSettings(const IniFile& settings, const std::filesystem::path& appDir);

// How an attempt to open the key ended.
enum class KeyResult {
  Done,       // the key is open
  Cancelled,  // the person cancelled the PIN question; nothing was told
  NoKey,      // no key is inserted (no token, or not the configured one); nothing was told,
              // the caller says what that means for its command
  Failed,     // the key could not be used (module, login, wrong PIN); the person was told
};

// What sealing a PDF takes from the key before anything is signed.
struct SealingKey {
  std::string certBase64;                // the signature certificate
  std::vector<std::string> chainBase64;  // the CA certificates the key carries, for verifiers
  std::string sealPng;                   // the seal picture the key stores; empty when none
};

// The label of the data object (CKO_DATA) that holds a key's seal picture as PNG bytes.
inline constexpr const char* kSealObjectLabel = "seal";

// The bidder's USB key: a signature certificate and an encryption certificate with their
// private keys, which never leave the key. Texts are UTF-8; certificates, signatures and
// envelopes are Base64 of DER, so they fit in an XML attribute.
//
// Every operation opens the device first when it is not open yet, asking for the PIN through
// the port. An operation that fails returns nothing; where the person has to act (no module,
// wrong PIN, no key or no signature certificate for a signature) it has told them with one
// of the messages above. A cancelled PIN question is not a failure and is told nothing.
// Envelope operations tell nothing of a missing key or certificate.
//
// Operations may be called from a worker thread while the window's thread serves the port;
// a device serialises its own use. The PIN question is asked before the device is taken, so
// a call from the window's thread never waits on the device while the person types.
class CertDevice {
 public:
  virtual ~CertDevice() = default;

  // Loads the module, finds the token and logs in; Done when the device is (already) open.
  virtual KeyResult Open(UserInterface& ui) = 0;
  // Logs out, unloads the module when nobody else uses it and forgets the PIN.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // The key's own signature / encryption certificate. A key without an encryption
  // certificate gives nothing and tells nothing, like the envelope operations.
  virtual std::optional<std::string> GetSignCert(UserInterface& ui) = 0;
  virtual std::optional<std::string> GetEncCert(UserInterface& ui) = 0;
  // "CN=..., OU=..., O=..., C=..." of the signature certificate's subject or issuer, most
  // specific item first, values as they stand.
  virtual std::optional<std::string> GetCertInfo(CertInfo item, UserInterface& ui) = 0;

  // Signature text over the UTF-8 bytes of text: a detached CMS SignedData (SHA-256) that
  // carries the signer's certificate. certBase64 selects which of the key's certificates
  // signs; empty means the key's own signature certificate.
  virtual std::optional<std::string> SignText(const std::string& certBase64, const std::string& text,
                                              UserInterface& ui) = 0;
  // Sealed text: a CMS EnvelopedData (AES-256) for the key's own encryption certificate, so
  // only the same key opens it again.
  virtual std::optional<std::string> EnvelopeText(const std::string& text, UserInterface& ui) = 0;
  virtual std::optional<std::string> OpenEnvelope(const std::string& sealed, UserInterface& ui) = 0;

  // Sealing a PDF. Both return Done with their answer filled, Cancelled when the person
  // cancelled the PIN question (told nothing), and otherwise NoKey or Failed after telling the
  // person, as for a signature (a missing key or signature certificate is "获取签名证书失败！",
  // a key that refuses to sign "数字证书签名失败！").
  // The signature certificate, its chain and the key's own seal picture:
  virtual KeyResult GetSealingKey(SealingKey& key, UserInterface& ui) = 0;
  // A PAdES CMS SignedData in DER (see MakePadesSignatureOverDigest) over the SHA-256 digest
  // of a PDF's signed bytes, made with the signature certificate's private key.
  virtual KeyResult SignPdfDigest(const std::string& sha256Digest, std::string& cmsDer, UserInterface& ui) = 0;

  // The issuer OU that an organisation code requires (setting IssuerOU).
  virtual std::string IssuerOU() const = 0;
  // The CAs a signer's certificate must chain to (setting TrustedCAFile); empty when none.
  virtual std::filesystem::path TrustedCAFile() const = 0;
  // A technical account of the last failure for diagnostics (never a PIN); empty when none.
  virtual std::string LastDetail() const = 0;
  // The label of the token in use; empty while closed.
  virtual std::string TokenLabel() const = 0;

  // Fields of the signature certificate. The owner code is "" when the issuer is not the
  // accepted authority.
  std::optional<std::string> GetCertOwnerCode(UserInterface& ui);
  std::optional<std::string> GetCertOwnerName(UserInterface& ui);
  std::optional<std::string> GetCertIssuerName(UserInterface& ui);

  // Checks a signature text against the text it claims to sign; needs no token. On success
  // signerCertBase64 is the certificate that signed. Whether that certificate is trusted is
  // the verifier's question.
  bool VerifySignature(const std::string& signatureText, const std::string& signedText,
                       std::string& signerCertBase64) const;
};

// Start-up: with CaTypeCode 2 (in settings) the device is opened now and a failure keeps the
// program from starting (false; a missing key is told as a failed initialisation, a
// cancelled PIN question is not told); with any other code nothing happens until the first
// use.
bool OpenCertDeviceAtStartup(CertDevice& device, const CertDeviceSettings& settings, UserInterface& ui);

}  // namespace tbm
