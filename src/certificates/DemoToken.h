#pragma once
// Demo tokens in SoftHSM2, so the program can be tried, shown and tested without a USB key,
// and a look at what tokens a module offers.
#include <filesystem>
#include <string>
#include <vector>

#include "core/Settings.h"

namespace tbm {

// Which certificates the demo key carries.
enum class DemoCertificates {
  SignAndEncrypt,  // a signature and an encryption certificate, as a CA issues them
  DualUse,         // one certificate for both uses
  EncryptOnly,     // no signature certificate: a key that cannot sign
};

struct DemoTokenOptions {
  std::string label = "tbm-demo";
  std::string orgCode = "91330110MA2DEMO01X";           // subject OU
  std::string orgName = "杭州示范建设工程有限公司";     // subject CN and O
  std::string issuerOU = DefaultOf(Setting::IssuerOU);  // the authority the program accepts by default
  std::string caName = "SZCA Demo CA";
  DemoCertificates certificates = DemoCertificates::SignAndEncrypt;
};

// The PIN of a demo token when the person gives none. Known to everyone: demo tokens hold
// nothing worth protecting.
inline constexpr const char* kDefaultDemoPin = "123456";

// Object labels on a demo token, for tools that address keys by label (pkcs11: URIs).
inline constexpr const char* kDemoSignatureLabel = "signature";
inline constexpr const char* kDemoEncryptionLabel = "encryption";
inline constexpr const char* kDemoDualUseLabel = "signature-encryption";
inline constexpr const char* kDemoCaLabel = "ca";

// The line below the star of the seal picture a demo token stores (data object "seal").
inline constexpr const char* kDemoSealBottomLine = "电子签章";

struct DemoToken {
  std::string label;
  std::filesystem::path tokenFolder;
  std::filesystem::path softhsmConfig;
  std::filesystem::path caCertFile;  // the demo CA's certificate (PEM), for verifiers
};

// Writes folder/softhsm2.conf, which keeps SoftHSM's tokens in folder; the folder is created
// readable by the owner only. Returns the configuration file.
std::filesystem::path WriteSoftHsmConfig(const std::filesystem::path& folder);

// Initialises a new SoftHSM token labelled options.label in tokenFolder and stores on it a
// demo CA certificate and the bidder's certificates with their RSA 2048 keys, all made here
// with OpenSSL, and the company's round seal drawn from options.orgName (a PNG data object
// labelled "seal"). The user PIN is set to pin and kept nowhere else; the security officer PIN
// is random and forgotten. The CA's private key is discarded. Throws TbmError when the
// module does not load, the label is taken, or the token cannot be written.
DemoToken CreateDemoToken(const std::filesystem::path& softhsmModule, const std::filesystem::path& tokenFolder,
                          const DemoTokenOptions& options, const std::string& pin);

struct TokenCertificate {
  std::string subject;  // DN text, most specific item first
  std::string issuer;
  bool signing = false;
  bool enciphering = false;
  bool ca = false;
};

struct TokenListing {
  std::string label;
  std::string manufacturer;
  std::string model;
  std::string serial;
  std::vector<TokenCertificate> certificates;
};

// The initialised tokens the module offers, with the certificates they show without a
// login. softhsmConfig is used as the settings do (SoftHSM module, file exists). Throws
// TbmError when the module does not load.
std::vector<TokenListing> ListTokens(const std::filesystem::path& module, const std::filesystem::path& softhsmConfig);

}  // namespace tbm
