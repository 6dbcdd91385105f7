#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "certificates/CertDevice.h"
#include "certificates/CmsText.h"
#include "certificates/SecretText.h"

typedef struct PKCS11_slot_st PKCS11_SLOT;

namespace tbm {

class Pkcs11Module;

// The bidder's key as a PKCS#11 token, through libp11 and OpenSSL.
//
// The signature certificate is the token's certificate whose key usage allows signing
// (digitalSignature or nonRepudiation), the encryption certificate the one that allows key
// or data encipherment; a single certificate allowing both serves both. Each is used with the
// private key of the same CKA_ID, as an EVP_PKEY that stays on the token.
//
// The PIN is held in memory from Open to Close only, so that a token that lost its login
// (a key pulled out and put back, another program logging out) is logged in again without
// asking; Close wipes it.
class Pkcs11CertDevice : public CertDevice {
 public:
  explicit Pkcs11CertDevice(CertDeviceSettings settings);
  ~Pkcs11CertDevice() override;

  // New settings take effect at the next Open; an open device is closed.
  void Configure(CertDeviceSettings settings);
  CertDeviceSettings Settings() const;

  KeyResult Open(UserInterface& ui) override;
  void Close() override;
  bool IsOpen() const override;
  std::optional<std::string> GetSignCert(UserInterface& ui) override;
  std::optional<std::string> GetEncCert(UserInterface& ui) override;
  std::optional<std::string> GetCertInfo(CertInfo item, UserInterface& ui) override;
  std::optional<std::string> SignText(const std::string& certBase64, const std::string& text,
                                      UserInterface& ui) override;
  std::optional<std::string> EnvelopeText(const std::string& text, UserInterface& ui) override;
  std::optional<std::string> OpenEnvelope(const std::string& sealed, UserInterface& ui) override;
  KeyResult GetSealingKey(SealingKey& key, UserInterface& ui) override;
  KeyResult SignPdfDigest(const std::string& sha256Digest, std::string& cmsDer, UserInterface& ui) override;
  std::string IssuerOU() const override;
  std::filesystem::path TrustedCAFile() const override;
  std::string LastDetail() const override;
  std::string TokenLabel() const override;

 private:
  // What went wrong, and so what the person is told.
  enum class Failure { None, Module, Token, NoToken, SignCert, Cancelled, Quiet };
  struct KeyPair {
    X509Ptr cert;
    PkeyPtr key;
  };
  // The token an opening would use, before it is claimed.
  struct FoundToken {
    std::shared_ptr<Pkcs11Module> module;
    PKCS11_SLOT* slot = nullptr;
    std::string label;
    bool needsPin = false;  // a PIN typed by the person
    bool pinPad = false;    // a PIN entered on the reader itself
  };
  using Choice = std::function<int()>;
  using KeyOperation = std::function<std::optional<std::string>(const KeyPair&)>;

  // Takes the device for an operation, opened; the lock is held on return. A PIN question
  // is asked with the lock released.
  Failure Enter(UserInterface& ui, std::unique_lock<std::mutex>& lock);
  // Loads the module and finds the token to use.
  Failure FindToken(FoundToken& found);
  // Claims the token and logs in with the held PIN; never asks.
  Failure Connect();
  void LoadKeyPairs();
  void Disconnect(bool keepPin);
  // Runs a private-key operation on the chosen pair; when the token had lost its login, or
  // the session, it connects again with the held PIN and tries once more.
  std::optional<std::string> WithKey(const Choice& choose, const KeyOperation& operation, Failure& failure,
                                     Failure whenMissing);
  int SignIndex() const;
  int EncIndex() const;
  int IndexOfCert(const std::string& certBase64) const;
  // Tells the person of a failure; a missing key is told as `noKey` (Quiet: not at all).
  void Report(Failure failure, UserInterface& ui, Failure noKey) const;
  // The PNG bytes of the token's seal data object; empty when it has none.
  std::string ReadSealObject();
  static KeyResult ResultOf(Failure failure);

  mutable std::mutex mutex_;
  CertDeviceSettings settings_;
  std::shared_ptr<Pkcs11Module> module_;
  PKCS11_SLOT* slot_ = nullptr;
  std::string tokenLabel_;
  SecretText pin_;
  bool pinHeld_ = false;
  std::vector<KeyPair> pairs_;
  std::vector<X509Ptr> caCerts_;  // the CA certificates the token carries
  std::string detail_;
};

}  // namespace tbm
