/*
 * Connects to a PKCS#11 token through libp11 and uses its certificate and private-key pairs to
 * sign text, seal and open envelopes, and sign PDF digests. Each public operation takes mutex_
 * through Enter, which finds the token, asks for a PIN with the lock released, and calls Connect
 * to claim the slot, log in and load pairs_ and caCerts_. The operation then runs, the lock is
 * dropped, and Report shows any message. The state in module_, slot_, pairs_, caCerts_, pin_ and
 * detail_ is guarded by mutex_, and libp11 calls also take the module's own mutex.
 */
#include "certificates/Pkcs11CertDevice.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "certificates/PadesSignature.h"
#include "certificates/Pkcs11Module.h"
#include "certificates/TokenStore.h"

namespace tbm {

namespace {

// A pair that allows `wanted`, preferring one that does not also allow `other`: with
// separate signature and encryption certificates each is used for its own purpose, and a
// single dual-use certificate still serves both.
template <typename Pairs>
int Choose(const Pairs& pairs, bool (*wanted)(const X509*), bool (*other)(const X509*)) {
  // Returns the first pair that allows wanted without other, else the first that allows both, else
  // -1. Signing over [dual-use, signing-only] keeps index 0 as the fallback and returns index 1.
  int fallback = -1;
  for (int i = 0; i < static_cast<int>(pairs.size()); ++i) {
    const X509* cert = pairs[i].cert.get();
    if (!wanted(cert)) continue;
    if (!other(cert)) return i;
    if (fallback < 0) fallback = i;
  }
  return fallback;
}

bool HoldsSignatureCertificate(PKCS11_SLOT& slot) {
  PKCS11_CERT* certs = nullptr;
  unsigned int count = 0;
  // The listed certificates belong to libp11 and are not freed here. A failed listing counts as
  // holding none.
  if (PKCS11_enumerate_certs(slot.token, &certs, &count) != 0) return false;
  for (unsigned int i = 0; i < count; ++i) {
    const X509* cert = certs[i].x509;
    // CA certificates are skipped, so a token that carries only a chain does not qualify.
    if (cert && !IsCaCertificate(cert) && AllowsSigning(cert)) return true;
  }
  return false;
}

// Empties OpenSSL's error queue into detail (its oldest entry) and tells whether the PKCS#11
// module reported any of it (a lost login or session), as opposed to a bad input such as an
// envelope made for another key.
bool TakeErrors(std::string& detail) {
  // This is the library code libp11 gives to errors that come from the PKCS#11 module; entries
  // carrying it mark token trouble.
  const int tokenLibrary = ERR_get_CKR_code();
  bool fromToken = false;
  detail.clear();
  unsigned long code;
  // Drains the whole queue so nothing is left for the next operation, but keeps only the first
  // entry's text.
  while ((code = ERR_get_error()) != 0) {
    if (ERR_GET_LIB(code) == tokenLibrary) fromToken = true;
    if (detail.empty()) {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      detail = text;
    }
  }
  return fromToken;
}

}  // namespace

Pkcs11CertDevice::Pkcs11CertDevice(CertDeviceSettings settings) : settings_(std::move(settings)) {}

Pkcs11CertDevice::~Pkcs11CertDevice() { Close(); }

void Pkcs11CertDevice::Configure(CertDeviceSettings settings) {
  std::lock_guard lock(mutex_);
  // Logs out of the old token and wipes its PIN before the new settings take effect.
  Disconnect(false);
  settings_ = std::move(settings);
}

CertDeviceSettings Pkcs11CertDevice::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::string Pkcs11CertDevice::TokenLabel() const {
  std::lock_guard lock(mutex_);
  return tokenLabel_;
}

std::string Pkcs11CertDevice::IssuerOU() const {
  std::lock_guard lock(mutex_);
  return settings_.issuerOU;
}

std::filesystem::path Pkcs11CertDevice::TrustedCAFile() const {
  std::lock_guard lock(mutex_);
  return settings_.trustedCAFile;
}

std::string Pkcs11CertDevice::LastDetail() const {
  std::lock_guard lock(mutex_);
  return detail_;
}

bool Pkcs11CertDevice::IsOpen() const {
  std::lock_guard lock(mutex_);
  return module_ != nullptr;
}

KeyResult Pkcs11CertDevice::Open(UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  // Enter returns with lock holding mutex_ on every path, and the lock is released before any
  // message box is shown.
  const Failure failure = Enter(ui, lock);
  lock.unlock();  // the message goes to the window's thread, like the PIN question
  // Passing Quiet as the no-key replacement means a missing token shows no message here; it
  // becomes KeyResult::NoKey instead.
  Report(failure, ui, Failure::Quiet);
  switch (failure) {
    case Failure::None: return KeyResult::Done;
    case Failure::Cancelled: return KeyResult::Cancelled;
    case Failure::NoToken: return KeyResult::NoKey;
    default: return KeyResult::Failed;
  }
}

void Pkcs11CertDevice::Close() {
  std::lock_guard lock(mutex_);
  Disconnect(false);
}

Pkcs11CertDevice::Failure Pkcs11CertDevice::Enter(UserInterface& ui, std::unique_lock<std::mutex>& lock) {
  // The caller's lock object takes the mutex, so it stays held after Enter returns, including
  // after the PIN question below.
  lock = std::unique_lock(mutex_);
  if (module_) return Failure::None;
  // When a PIN is already held, for example one kept across a reconnect, the token is not searched
  // twice and no question is asked.
  if (!pinHeld_) {
    FoundToken found;  // keeps the module loaded until Connect takes it
    const Failure failure = FindToken(found);
    if (failure != Failure::None) return failure;
    if (found.needsPin) {
      // The question goes to the window's thread; another call (from that thread, say)
      // must not wait on the device meanwhile.
      lock.unlock();
      std::optional<std::string> answer = ui.AskPin(found.label);
      lock.lock();
      if (!answer) {
        detail_ = "没有输入 PIN";
        return Failure::Cancelled;
      }
      if (module_) {  // opened by another call while the person typed
        // The PIN just typed is not needed, so it is wiped.
        SecretText::WipeString(*answer);
        return Failure::None;
      }
      // Storing the PIN lets a later reconnect log in without asking again.
      pin_.Take(*answer);
      pinHeld_ = true;
    }
  }
  // Connect runs its own search, so it uses the token found at this moment rather than the one the
  // question named.
  return Connect();
}

Pkcs11CertDevice::Failure Pkcs11CertDevice::FindToken(FoundToken& found) {
  // detail_ is cleared first so that any message left now belongs to this search.
  detail_.clear();
  std::string detail;
  // On failure Acquire explains why through detail, which is passed on to detail_.
  found.module = Pkcs11Module::Acquire(settings_.module, settings_.softhsmConfig, detail);
  if (!found.module) {
    detail_ = detail;
    return Failure::Module;
  }
  std::lock_guard lock(found.module->Mutex());
  // A configured label picks only that token, and only while it is usable. Without a label, the
  // first initialized, usable token holding a non-CA signing certificate is chosen.
  if (!settings_.tokenLabel.empty()) {
    found.slot = found.module->FindToken(settings_.tokenLabel);
    if (found.slot && !found.module->TokenUsable(found.slot)) found.slot = nullptr;
    if (!found.slot) detail_ = "找不到令牌：" + settings_.tokenLabel;
  } else {
    for (PKCS11_SLOT& candidate : found.module->Slots()) {
      if (candidate.token && candidate.token->initialized && found.module->TokenUsable(&candidate) &&
          HoldsSignatureCertificate(candidate)) {
        found.slot = &candidate;
        break;
      }
    }
    if (!found.slot) detail_ = "没有持有签名证书的令牌";
  }
  if (!found.slot) return Failure::NoToken;
  found.label = TokenLabelOf(*found.slot);
  // A token that requires login wants a typed PIN unless it has a protected path (PIN pad); in
  // that case login is attempted with no PIN.
  found.needsPin = found.slot->token->loginRequired && !found.slot->token->secureLogin;
  found.pinPad = found.slot->token->loginRequired && found.slot->token->secureLogin;
  return Failure::None;
}

Pkcs11CertDevice::Failure Pkcs11CertDevice::Connect() {
  FoundToken found;
  const Failure failure = FindToken(found);
  if (failure != Failure::None) return failure;
  const std::shared_ptr<Pkcs11Module>& module = found.module;
  PKCS11_SLOT* slot = found.slot;
  std::lock_guard lock(module->Mutex());
  // Claim keeps two device objects of this program off the same slot, and each failure path after
  // it releases the slot again.
  if (!module->Claim(slot)) {
    detail_ = "令牌已由本程序的另一设备对象使用：" + found.label;
    return Failure::Token;
  }
  // The token wants a typed PIN but none is held, for example when Enter's search found it needed
  // none.
  if (found.needsPin && !pinHeld_) {
    module->Release(slot);
    detail_ = "没有输入 PIN";
    return Failure::Token;
  }
  ERR_clear_error();
  // A failed login wipes the held PIN, so the next Enter asks again instead of retrying a wrong
  // one.
  if ((found.needsPin || found.pinPad) && PKCS11_login(slot, 0, found.needsPin ? pin_.c_str() : nullptr) != 0) {
    detail_ = "登录令牌失败：" + found.label + " " + TakeOpenSslError();
    module->Release(slot);
    pin_.Wipe();
    pinHeld_ = false;
    return Failure::Token;
  }
  // The login had SoftHSM rewrite the token's file whole: the copy a killed program's token is
  // repaired from takes it up, with any PIN changed since the copy was made.
  if (!module->Config().empty()) KeepTokenObjects(module->Config().parent_path());
  // The state is set only after every step succeeded, so a non-null module_ means connected and
  // logged in.
  module_ = module;
  slot_ = slot;
  tokenLabel_ = found.label;
  LoadKeyPairs();
  return Failure::None;
}

void Pkcs11CertDevice::LoadKeyPairs() {
  pairs_.clear();
  caCerts_.clear();
  PKCS11_CERT* certs = nullptr;
  unsigned int count = 0;
  // On failure pairs_ stays empty, so the index lookups return -1 and detail_ explains why.
  if (PKCS11_enumerate_certs(slot_->token, &certs, &count) != 0) {
    detail_ = "读取令牌证书失败 " + TakeOpenSslError();
    return;
  }
  for (unsigned int i = 0; i < count; ++i) {
    X509* cert = certs[i].x509;
    // A CA certificate on the token is there for verifiers (the chain a signature carries),
    // not for us to sign with.
    if (cert && IsCaCertificate(cert)) {
      // The certificates belong to libp11; the extra reference gives the X509Ptr one of its own.
      X509_up_ref(cert);
      caCerts_.emplace_back(cert);
      continue;
    }
    // A certificate without an id cannot be tied to its key.
    if (!cert || certs[i].id_len == 0) continue;
    PKCS11_KEY* key = PKCS11_find_key(&certs[i]);
    // Only a private key found through the certificate's id is paired, and certificates whose key
    // is absent are left out.
    if (!key || !key->isPrivate) continue;
    EVP_PKEY* pkey = PKCS11_get_private_key(key);
    if (!pkey) continue;
    X509_up_ref(cert);
    pairs_.push_back({X509Ptr(cert), PkeyPtr(pkey)});
  }
  // Errors from certificates that found no key do not make the load fail.
  ERR_clear_error();
}

void Pkcs11CertDevice::Disconnect(bool keepPin) {
  if (module_) {
    {
      std::lock_guard lock(module_->Mutex());
      pairs_.clear();  // the keys refer to libp11 objects that logging out destroys
      // Logging out of a token that was pulled out would wait forever in libp11; its login
      // is gone anyway.
      if (module_->TokenUsable(slot_)) PKCS11_logout(slot_);
      module_->Release(slot_);
      ERR_clear_error();
    }
    module_.reset();  // the last holder unloads the module
  }
  // Cleared here again for the case in which no module was connected.
  pairs_.clear();
  caCerts_.clear();
  slot_ = nullptr;
  tokenLabel_.clear();
  // keepPin lets WithKey reconnect without asking the person again.
  if (!keepPin) {
    pin_.Wipe();
    pinHeld_ = false;
  }
}

// Through Choose, signing prefers a signing-only certificate and encryption prefers an
// encipher-only one.
int Pkcs11CertDevice::SignIndex() const { return Choose(pairs_, AllowsSigning, AllowsEnciphering); }
int Pkcs11CertDevice::EncIndex() const { return Choose(pairs_, AllowsEnciphering, AllowsSigning); }

int Pkcs11CertDevice::IndexOfCert(const std::string& certBase64) const {
  // Returns -1 when the Base64 does not decode to a certificate or when no pair's certificate
  // equals it under X509_cmp.
  X509Ptr wanted = CertFromBase64(certBase64);
  if (!wanted) return -1;
  for (int i = 0; i < static_cast<int>(pairs_.size()); ++i)
    if (X509_cmp(pairs_[i].cert.get(), wanted.get()) == 0) return i;
  return -1;
}

std::optional<std::string> Pkcs11CertDevice::WithKey(const Choice& choose, const KeyOperation& operation,
                                                     Failure& failure, Failure whenMissing) {
  // Makes at most two attempts; the second reconnects first and runs only when the first failed
  // for token reasons. The index is chosen anew each time because reconnecting reloads pairs_.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      // Connect again with the held PIN, never asking: the person already gave it.
      Disconnect(true);
      failure = Connect();
      if (failure != Failure::None) return std::nullopt;
    }
    const int index = choose();
    if (index < 0) {
      failure = whenMissing;
      // An earlier, more specific detail_, such as a failed certificate listing, is kept.
      if (detail_.empty()) detail_ = "令牌上没有所需的证书和私钥";
      return std::nullopt;
    }
    bool tokenTrouble = false;
    {
      // The operation runs under the module's mutex as well as mutex_, with the error queue
      // cleared first so that TakeErrors sees only its errors.
      std::lock_guard lock(module_->Mutex());
      if (!module_->TokenUsable(slot_)) {
        tokenTrouble = true;
        detail_ = "令牌不可用：" + tokenLabel_;
      } else {
        ERR_clear_error();
        if (auto result = operation(pairs_[index])) return result;
        // A failure that does not come from the PKCS#11 module, such as an envelope made for
        // another key, ends the loop without a retry.
        tokenTrouble = TakeErrors(detail_);
      }
    }
    if (!tokenTrouble) break;
  }
  // Reached when both attempts failed or a non-token failure stopped the loop; the reason is in
  // detail_.
  failure = Failure::Quiet;
  return std::nullopt;
}

void Pkcs11CertDevice::Report(Failure failure, UserInterface& ui, Failure noKey) const {
  // Callers choose what a missing token means: GetSignCert turns it into the sign-certificate
  // message, and Open into no message.
  if (failure == Failure::NoToken) failure = noKey;
  switch (failure) {
    case Failure::Module: ui.ShowMsgBox(kMsgCertTypeFailed, kCaptionCertType, CertWarningFlags()); break;
    case Failure::Token: ui.ShowMsgBox(kMsgCertInitFailed, kCaptionCertInit, CertWarningFlags()); break;
    case Failure::SignCert: ui.ShowMsgBox(kMsgSignCertFailed, kCaptionSignCert, CertWarningFlags()); break;
    case Failure::None:
    case Failure::NoToken:
    case Failure::Cancelled:
    case Failure::Quiet: break;
  }
}

std::optional<std::string> Pkcs11CertDevice::GetSignCert(UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  Failure failure = Enter(ui, lock);
  std::optional<std::string> result;
  if (failure == Failure::None) {
    // A connected token without a signing pair is reported as a sign-certificate failure.
    const int index = SignIndex();
    if (index >= 0) result = CertToBase64(pairs_[index].cert.get());
    else failure = Failure::SignCert;
  }
  lock.unlock();
  Report(failure, ui, Failure::SignCert);
  return result;
}

std::optional<std::string> Pkcs11CertDevice::GetEncCert(UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  Failure failure = Enter(ui, lock);
  std::optional<std::string> result;
  if (failure == Failure::None) {
    const int index = EncIndex();
    // A token without an encryption pair gives no result and no message.
    if (index >= 0) result = CertToBase64(pairs_[index].cert.get());
  }
  lock.unlock();
  Report(failure, ui, Failure::Quiet);
  return result;
}

std::optional<std::string> Pkcs11CertDevice::GetCertInfo(CertInfo item, UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  Failure failure = Enter(ui, lock);
  std::optional<std::string> result;
  if (failure == Failure::None) {
    const int index = SignIndex();
    if (index < 0) {
      failure = Failure::SignCert;
    } else {
      const X509* cert = pairs_[index].cert.get();
      result = item == CertInfo::DN ? SubjectText(cert) : IssuerText(cert);
    }
  }
  lock.unlock();
  Report(failure, ui, Failure::SignCert);
  return result;
}

std::optional<std::string> Pkcs11CertDevice::SignText(const std::string& certBase64, const std::string& text,
                                                      UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  Failure failure = Enter(ui, lock);
  std::optional<std::string> result;
  if (failure == Failure::None) {
    // An empty certBase64 means the preferred signing pair. Otherwise the pair must hold exactly
    // that certificate, and none is chosen when it is not on the token.
    auto choose = [&] { return certBase64.empty() ? SignIndex() : IndexOfCert(certBase64); };
    auto sign = [&](const KeyPair& pair) { return CmsSignText(pair.cert.get(), pair.key.get(), text); };
    result = WithKey(choose, sign, failure, Failure::SignCert);
  }
  lock.unlock();
  Report(failure, ui, Failure::SignCert);
  return result;
}

std::optional<std::string> Pkcs11CertDevice::EnvelopeText(const std::string& text, UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  Failure failure = Enter(ui, lock);
  std::optional<std::string> result;
  if (failure == Failure::None) {
    const int index = EncIndex();
    // Sealing needs only the certificate's public key; the token is not asked.
    if (index >= 0) result = CmsEnvelopeText(pairs_[index].cert.get(), text);
    // detail_ records either the missing certificate or OpenSSL's reason for the failed seal.
    if (!result) detail_ = index < 0 ? "令牌上没有加密证书" : TakeOpenSslError();
  }
  lock.unlock();
  Report(failure, ui, Failure::Quiet);
  return result;
}

std::optional<std::string> Pkcs11CertDevice::OpenEnvelope(const std::string& sealed, UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  Failure failure = Enter(ui, lock);
  std::optional<std::string> result;
  if (failure == Failure::None) {
    auto choose = [&] { return EncIndex(); };
    auto open = [&](const KeyPair& pair) { return CmsOpenEnvelope(pair.cert.get(), pair.key.get(), sealed); };
    // A missing decryption pair is reported as Quiet, which leaves the message to the caller.
    result = WithKey(choose, open, failure, Failure::Quiet);
    // Envelope operations leave telling the person to their caller.
    if (failure == Failure::SignCert) failure = Failure::Quiet;
  }
  lock.unlock();
  Report(failure, ui, Failure::Quiet);
  return result;
}

// A seal picture is a few hundred kilobytes at most; a larger object is not read at all.
constexpr std::size_t kMaxSealObjectSize = 8u << 20;

std::string Pkcs11CertDevice::ReadSealObject() {
  // Expects Enter to have connected and mutex_ to be held; the module's mutex guards the libp11
  // call. Objects over 8 MiB (8u << 20) are not read.
  std::lock_guard lock(module_->Mutex());
  return module_->ReadDataObject(slot_, kSealObjectLabel, kMaxSealObjectSize);
}

// Quiet, Module, Token and SignCert all map to KeyResult::Failed.
KeyResult Pkcs11CertDevice::ResultOf(Failure failure) {
  switch (failure) {
    case Failure::None: return KeyResult::Done;
    case Failure::Cancelled: return KeyResult::Cancelled;
    case Failure::NoToken: return KeyResult::NoKey;
    default: return KeyResult::Failed;
  }
}

KeyResult Pkcs11CertDevice::GetSealingKey(SealingKey& key, UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  Failure failure = Enter(ui, lock);
  if (failure == Failure::None) {
    const int index = SignIndex();
    if (index < 0) {
      failure = Failure::SignCert;
    } else {
      // The certificate, the token's CA certificates used as the chain, and the seal picture all
      // come from the same connection.
      key.certBase64 = CertToBase64(pairs_[index].cert.get());
      key.chainBase64.clear();
      for (const X509Ptr& ca : caCerts_) key.chainBase64.push_back(CertToBase64(ca.get()));
      key.sealPng = ReadSealObject();
    }
  }
  lock.unlock();
  Report(failure, ui, Failure::SignCert);
  return ResultOf(failure);
}

KeyResult Pkcs11CertDevice::SignPdfDigest(const std::string& sha256Digest, std::string& cmsDer, UserInterface& ui) {
  std::unique_lock<std::mutex> lock;
  Failure failure = Enter(ui, lock);
  if (failure == Failure::None) {
    auto choose = [&] { return SignIndex(); };
    // SignatureError is caught inside the operation, so WithKey sees a plain failure and can still
    // retry on token trouble. The error text goes to detail_.
    auto sign = [&](const KeyPair& pair) -> std::optional<std::string> {
      std::vector<X509*> chain;
      for (const X509Ptr& ca : caCerts_) chain.push_back(ca.get());
      try {
        return MakePadesSignatureOverDigest(pair.key.get(), pair.cert.get(), chain, sha256Digest);
      } catch (const SignatureError& error) {
        detail_ = error.what();
        return std::nullopt;
      }
    };
    // A missing signature always leaves a failure other than None, so the Quiet case below shows
    // the PDF-signing message.
    if (auto signature = WithKey(choose, sign, failure, Failure::SignCert)) cmsDer = std::move(*signature);
    else if (failure == Failure::None) failure = Failure::Quiet;
  }
  lock.unlock();
  Report(failure, ui, Failure::SignCert);
  // The key refused to sign (removed meanwhile, say): LastDetail tells the technical reason.
  if (failure == Failure::Quiet) ui.ShowMsgBox(kMsgPdfSignFailed, kCaptionPdfSign, CertWarningFlags());
  return ResultOf(failure);
}

}  // namespace tbm
