#pragma once
// SoftHSM tokens made by a test in its own scratch folder, with a SoftHSM configuration of
// their own: no test touches the system's or the user's tokens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "certificates/CertDevice.h"
#include "certificates/CmsText.h"
#include "certificates/DemoToken.h"
#include "certificates/Pkcs11CertDevice.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm::test {

// Distinctive, so a search of files and messages for it cannot hit by chance.
inline constexpr const char* kTestPin = "pin-4711-test";

inline DemoTokenOptions TokenOptions(const std::string& label, const std::string& code, const std::string& name,
                                     DemoCertificates certificates = DemoCertificates::SignAndEncrypt) {
  DemoTokenOptions options;
  options.label = label;
  options.orgCode = code;
  options.orgName = name;
  options.certificates = certificates;
  return options;
}

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = NewScratchFolder();
    tokenFolder = scratch / "tokens";
  }

  // Tokens are made before any device opens: SoftHSM shows a new token only to a module
  // loaded after it exists.
  DemoToken MakeToken(const DemoTokenOptions& options) {
    return CreateDemoToken(DefaultPkcs11Module(), tokenFolder, options, kTestPin);
  }

  CertDeviceSettings SettingsFor(const std::string& label) const {
    CertDeviceSettings settings;
    settings.module = DefaultPkcs11Module();
    settings.tokenLabel = label;
    settings.softhsmConfig = tokenFolder / "softhsm2.conf";
    return settings;
  }

  // A command line with SOFTHSM2_CONF pointing at the test's tokens.
  std::string WithTokens(const std::string& command) const {
    return "SOFTHSM2_CONF=" + Quote(tokenFolder / "softhsm2.conf") + " " + command;
  }

  // Writes the DER bytes of a Base64 text to a file, for openssl.
  std::filesystem::path DerFile(const std::string& name, const std::string& base64) const {
    auto der = Base64Decode(base64);
    EXPECT_TRUE(der.has_value());
    std::filesystem::path file = scratch / name;
    WriteFile(file, der.value_or(""));
    return file;
  }

  std::filesystem::path scratch;
  std::filesystem::path tokenFolder;
};

}  // namespace tbm::test
