/*
 * Builds a SoftHSM2 demo token with OpenSSL and lists what a PKCS#11 module offers.
 * CreateDemoToken writes the SoftHSM configuration and takes the shared module through
 * Pkcs11Module, holding its mutex. It initialises a free slot with a random security officer PIN
 * and sets the user PIN. Then, logged in as user, it stores a self-signed CA certificate, the
 * holder's key pairs with certificates issued by that CA, and a seal picture. The helpers throw
 * TbmError through Fail, with OpenSSL's first queued error appended. ListTokens describes each
 * usable initialised token's visible certificates.
 */
#include "certificates/DemoToken.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <fstream>
#include <mutex>

#include "certificates/CertDevice.h"
#include "certificates/CmsText.h"
#include "certificates/Pkcs11Module.h"
#include "certificates/SealPicture.h"
#include "certificates/SecretText.h"
#include "certificates/TokenStore.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/ScopeExit.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr int kCaDays = 3650;
constexpr int kHolderDays = 1095;

[[noreturn]] void Fail(const std::string& what) {
  // The error queue is read before throwing, so the message carries this failure's OpenSSL reason
  // when there is one.
  std::string reason = TakeOpenSslError();
  throw TbmError(reason.empty() ? what : what + "（" + reason + "）");
}

PkeyPtr NewRsaKey() {
  PkeyPtr key(EVP_RSA_gen(2048));
  if (!key) Fail("生成 RSA 密钥失败");
  return key;
}

struct NameDeleter {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameDeleter>;

// Items in the order certificates usually carry them, least specific first.
NamePtr MakeName(const std::vector<std::pair<const char*, std::string>>& items) {
  NamePtr name(X509_NAME_new());
  for (const auto& [key, value] : items) {
    // An empty value leaves that item out of the name instead of adding an empty entry.
    if (value.empty()) continue;
    if (!X509_NAME_add_entry_by_txt(name.get(), key, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0))
      Fail(std::string("证书名称项无效：") + key);
  }
  return name;
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (!extension) Fail(std::string("证书扩展无效：") + value);
  // X509_add_ext stores a copy, so the extension made here is freed here.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// issuerCert null: a self-signed certificate.
X509Ptr IssueCertificate(const X509_NAME* subject, EVP_PKEY* subjectKey, X509* issuerCert, EVP_PKEY* issuerKey,
                         const char* keyUsage, bool ca, int days) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("生成证书序列号失败");
  // Clearing the top bit keeps the DER INTEGER positive, which leaves 63 random bits.
  serial[0] &= 0x7f;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);  // a clock slightly behind still accepts it
  // Days become seconds in long: 1095 * 24 * 3600 = 94,608,000 for a holder certificate.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
  X509_set_subject_name(cert.get(), subject);
  X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert) : subject);
  X509_set_pubkey(cert.get(), subjectKey);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // For a self-signed certificate the certificate itself is passed as issuer, so the authority key
  // identifier refers to its own key.
  X509V3_set_ctx(&ctx, issuerCert ? issuerCert : cert.get(), cert.get(), nullptr, nullptr, 0);
  AddExtension(cert.get(), &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(cert.get(), &ctx, NID_key_usage, keyUsage);
  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  // issuerKey signs: the CA's own key for the CA certificate, and the CA key for holder
  // certificates.
  if (!X509_sign(cert.get(), issuerKey, EVP_sha256())) Fail("签发证书失败");
  return cert;
}

// The id that ties a certificate to its private key on the token: the SHA-1 of the public
// key, as most tools choose it.
std::vector<unsigned char> KeyId(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_pubkey_digest(cert, EVP_sha1(), digest, &length)) Fail("计算密钥标识失败");
  return {digest, digest + length};
}

void StoreCertificate(PKCS11_TOKEN* token, X509* cert, const std::string& label) {
  std::vector<unsigned char> id = KeyId(cert);
  std::string name = label;
  if (PKCS11_store_certificate(token, cert, name.data(), id.data(), id.size(), nullptr) != 0)
    Fail("写入证书失败：" + label);
}

void StoreKeyPair(PKCS11_TOKEN* token, EVP_PKEY* key, X509* cert, const std::string& label) {
  // StoreCertificate recomputes the same id from cert, so the private key and its certificate
  // share one id.
  std::vector<unsigned char> id = KeyId(cert);
  std::string name = label;
  if (PKCS11_store_private_key(token, key, name.data(), id.data(), id.size()) != 0) Fail("写入私钥失败：" + label);
  StoreCertificate(token, cert, label);
}

std::string FileSafe(const std::string& label) {
  std::string out;
  // Each byte outside letters, digits, '-', '_' and '.' becomes '_': "tbm demo/1" gives
  // "tbm_demo_1", and each byte of a UTF-8 character becomes its own '_'.
  for (unsigned char c : label) out.push_back(std::isalnum(c) || c == '-' || c == '_' || c == '.' ? char(c) : '_');
  return out;
}

void WriteText(const fs::path& file, const std::string& text) {
  try {
    WriteFileAtomically(file, text);
  } catch (const FileWriteError&) {
    throw TbmError("无法写入文件：" + PathToUtf8(file));
  }
}

std::string RandomSoPin() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) Fail("生成随机数失败");
  static const char* hex = "0123456789abcdef";
  std::string pin;
  for (unsigned char b : bytes) {
    pin.push_back(hex[b >> 4]);
    pin.push_back(hex[b & 15]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return pin;
}

}  // namespace

fs::path WriteSoftHsmConfig(const fs::path& folder) {
  if (!CreatePrivateFolder(folder)) throw TbmError("无法创建令牌目录：" + PathToUtf8(folder));
  const fs::path config = folder / "softhsm2.conf";
  // tokendir points SoftHSM at this folder by absolute path, so the configuration works whatever
  // the process's current directory is.
  WriteText(config,
            "# SoftHSM configuration of the bid workbench's own tokens; the program sets\n"
            "# SOFTHSM2_CONF to this file when it loads SoftHSM.\n"
            "directories.tokendir = " +
                PathToUtf8(fs::absolute(folder)) +
                "\n"
                "objectstore.backend = file\n"
                "log.level = ERROR\n"
                "slots.removable = false\n"
                "slots.mechanisms = ALL\n"
                "library.reset_on_fork = false\n");
  return config;
}

DemoToken CreateDemoToken(const fs::path& softhsmModule, const fs::path& tokenFolder, const DemoTokenOptions& options,
                          const std::string& pin) {
  // 32 bytes is the size of a PKCS#11 token label field; the check counts bytes, so a multi-byte
  // UTF-8 character takes several.
  if (options.label.empty() || options.label.size() > 32) throw TbmError("令牌标签须为 1 到 32 个字节");
  if (pin.size() < 4 || pin.size() > 255) throw TbmError("PIN 须为 4 到 255 个字符");

  DemoToken token;
  token.label = options.label;
  token.tokenFolder = tokenFolder;
  token.softhsmConfig = WriteSoftHsmConfig(tokenFolder);
  token.caCertFile = tokenFolder / (FileSafe(options.label) + "-ca.crt");

  std::string detail;
  auto module = Pkcs11Module::Acquire(softhsmModule, token.softhsmConfig, detail);
  if (!module) throw TbmError("无法加载 SoftHSM 模块：" + detail);
  // Writing a token anywhere but our own folder (the system's token store) is never wanted.
  if (module->Config() != token.softhsmConfig)
    throw TbmError("SoftHSM 模块未使用本程序的配置：" + PathToUtf8(softhsmModule));
  // The module is shared, so its mutex is held from the label check to the last write; no other
  // thread can take the slot in between.
  std::lock_guard lock(module->Mutex());
  if (module->FindToken(options.label)) throw TbmError("令牌已存在：" + options.label);

  PKCS11_SLOT* empty = nullptr;
  // The first slot whose token is present but not yet initialised is used.
  for (PKCS11_SLOT& slot : module->Slots()) {
    if (slot.token && !slot.token->initialized) {
      empty = &slot;
      break;
    }
  }
  if (!empty) throw TbmError("SoftHSM 没有空闲槽位");

  std::string soPin = RandomSoPin();
  // soPin is wiped on every exit from this function, whether by throw or by return.
  ScopeExit wipeSoPin([&] { SecretText::WipeString(soPin); });

  ERR_clear_error();
  if (PKCS11_init_token(empty->token, soPin.c_str(), options.label.c_str()) != 0) Fail("初始化令牌失败");
  // SoftHSM gives the new token its own slot and adds a fresh empty one.
  if (!module->Refresh(detail)) throw TbmError(detail);
  PKCS11_SLOT* slot = module->FindToken(options.label);
  if (!slot) throw TbmError("初始化后找不到令牌：" + options.label);
  // Only the security officer can set the user PIN. After logging out, the user logs in to write
  // private keys.
  if (PKCS11_open_session(slot, 1) != 0 || PKCS11_login(slot, 1, soPin.c_str()) != 0) Fail("以安全员身份登录失败");
  if (PKCS11_init_pin(slot->token, pin.c_str()) != 0) Fail("设置用户 PIN 失败");
  PKCS11_logout(slot);
  if (PKCS11_login(slot, 0, pin.c_str()) != 0) Fail("以用户身份登录失败");

  PkeyPtr caKey = NewRsaKey();
  // The CA's OU is options.issuerOU, so holder certificates it issues carry that OU in their
  // issuer name.
  NamePtr caName = MakeName({{"C", "CN"}, {"O", options.caName}, {"OU", options.issuerOU}, {"CN", options.caName}});
  X509Ptr caCert =
      IssueCertificate(caName.get(), caKey.get(), nullptr, caKey.get(), "critical,keyCertSign,cRLSign", true, kCaDays);
  // Only the CA certificate goes on the token. caKey is freed when this function returns, which
  // leaves no way to issue more certificates.
  StoreCertificate(slot->token, caCert.get(), kDemoCaLabel);

  // Every holder certificate shares this subject, whose OU carries the organisation code.
  NamePtr holder = MakeName({{"C", "CN"}, {"O", options.orgName}, {"OU", options.orgCode}, {"CN", options.orgName}});
  auto issue = [&](const char* keyUsage, const char* label) {
    PkeyPtr key = NewRsaKey();
    X509Ptr cert = IssueCertificate(holder.get(), key.get(), caCert.get(), caKey.get(), keyUsage, false, kHolderDays);
    StoreKeyPair(slot->token, key.get(), cert.get(), label);
  };
  switch (options.certificates) {
    case DemoCertificates::SignAndEncrypt:
      issue("critical,digitalSignature,nonRepudiation", kDemoSignatureLabel);
      issue("critical,keyEncipherment,dataEncipherment", kDemoEncryptionLabel);
      break;
    case DemoCertificates::DualUse:
      issue("critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment", kDemoDualUseLabel);
      break;
    case DemoCertificates::EncryptOnly: issue("critical,keyEncipherment,dataEncipherment", kDemoEncryptionLabel); break;
  }
  // The company's seal, as a CA stores it on a real key beside the certificates.
  if (!module->WriteDataObject(slot, kSealObjectLabel, DrawSealPicture(options.orgName, kDemoSealBottomLine), false))
    Fail("写入印章图片失败");
  PKCS11_logout(slot);
  ERR_clear_error();

  // Written only after the token is complete, so a failure above leaves no new CA file.
  WriteText(token.caCertFile, CertToPem(caCert.get()));
  KeepTokenObjects(tokenFolder);
  return token;
}

std::vector<TokenListing> ListTokens(const fs::path& module, const fs::path& softhsmConfig) {
  std::string detail;
  auto loaded = Pkcs11Module::Acquire(module, softhsmConfig, detail);
  if (!loaded) throw TbmError(detail);
  std::vector<TokenListing> tokens;
  // The lock covers the whole walk, since the slots belong to the shared module.
  std::lock_guard lock(loaded->Mutex());
  for (PKCS11_SLOT& slot : loaded->Slots()) {
    // Slots without a token, with an uninitialised one, or that the module finds unusable are left
    // out.
    if (!slot.token || !slot.token->initialized || !loaded->TokenUsable(&slot)) continue;
    TokenListing listing;
    listing.label = TokenLabelOf(slot);
    listing.manufacturer = slot.token->manufacturer ? slot.token->manufacturer : "";
    listing.model = slot.token->model ? slot.token->model : "";
    listing.serial = slot.token->serialnr ? slot.token->serialnr : "";
    PKCS11_CERT* certs = nullptr;
    unsigned int count = 0;
    // Enumeration runs without a login, so only certificates the token shows publicly appear; on
    // failure the listing keeps no certificates.
    if (PKCS11_enumerate_certs(slot.token, &certs, &count) == 0) {
      for (unsigned int i = 0; i < count; ++i) {
        const X509* cert = certs[i].x509;
        if (!cert) continue;
        listing.certificates.push_back(
            {SubjectText(cert), IssuerText(cert), AllowsSigning(cert), AllowsEnciphering(cert), IsCaCertificate(cert)});
      }
    }
    tokens.push_back(std::move(listing));
  }
  ERR_clear_error();
  return tokens;
}

}  // namespace tbm
