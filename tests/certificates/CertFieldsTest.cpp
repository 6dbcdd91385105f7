#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certificates/CertDevice.h"
#include "certificates/CertFields.h"
#include "certificates/CmsText.h"
#include "core/IniFile.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

TEST(DnFields, ValuesAreTakenLiterally) {
  struct Case {
    const char* dn;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"CN=A, OU=B, O=C, C=CN", "CN", "A"},
      {"CN=A, OU=B, O=C, C=CN", "OU", "B"},
      {"OU=B, CN=A", "CN", "A"},               // the last item runs to the end of the text
      {"OU=B, CN=A", "O", ""},                 // a key that does not occur
      {"OU= B ,CN=A", "OU", " B "},            // spaces around a value stay
      {"CN=A, OU=B", "cn", ""},                // keys keep their case
      {"OU=First, OU=Second", "OU", "First"},  // the first occurrence counts
      {"CN=, OU=B", "CN", ""},
      {"CN=杭州示范, OU=91330110MA2DEMO01X", "CN", "杭州示范"},
      {"", "CN", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DnValue(c.dn, c.key), c.value) << c.dn << " / " << c.key;
}

TEST(DnFields, OwnerCodeRequiresTheAcceptedIssuer) {
  struct Case {
    const char* issuer;
    const char* subject;
    const char* code;
  };
  const Case cases[] = {
      {"CN=SZCA Demo CA, OU=szca, O=SZCA, C=CN", "CN=A, OU=B, O=C, C=CN", "B"},  // issuer OU ignores case
      {"CN=SZCA Demo CA, OU=SZCA", "OU= B ,CN=A", " B "},
      {"CN=Other CA, OU=OTHERCA", "CN=A, OU=B", ""},
      {"CN=Other CA, OU= SZCA", "CN=A, OU=B", ""},  // not trimmed before the comparison either
      {"CN=SZCA Demo CA", "CN=A, OU=B", ""},        // an issuer without OU
      {"CN=SZCA Demo CA, OU=SZCA", "CN=A", ""},     // a subject without OU
  };
  for (const Case& c : cases) EXPECT_EQ(OwnerCodeFrom(c.issuer, c.subject, "SZCA"), c.code) << c.issuer;
  // The accepted authority is a setting.
  EXPECT_EQ(OwnerCodeFrom("CN=X, OU=OTHERCA", "CN=A, OU=B", "OtherCA"), "B");
}

// The texts the device makes from a certificate keep the items whole and put the most
// specific first, so the field rules read the subject the way the bid records expect.
TEST(DnFields, CertificateNamesReadAsFieldTexts) {
  X509_NAME* name = X509_NAME_new();
  auto add = [&](const char* key, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, key, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
  };
  add("C", "CN");
  add("O", "杭州示范建设工程有限公司");
  add("OU", "91330110MA2DEMO01X");
  add("CN", "杭州示范 建设");
  const std::string text = DnText(name);
  X509_NAME_free(name);
  EXPECT_EQ(text, "CN=杭州示范 建设, OU=91330110MA2DEMO01X, O=杭州示范建设工程有限公司, C=CN");
  EXPECT_EQ(DnValue(text, "CN"), "杭州示范 建设");
  EXPECT_EQ(OwnerCodeFrom("CN=SZCA Demo CA, OU=SZCA, O=SZCA Demo CA, C=CN", text, "SZCA"), "91330110MA2DEMO01X");
}

class CertSettingsTest : public test::AppTest {};

TEST_F(CertSettingsTest, SectionCainfoWithDefaults) {
  IniFile& ini = *app.Settings;
  CertDeviceSettings defaults = ReadCertDeviceSettings(ini, app.AppDir);
  EXPECT_EQ(defaults.caTypeCode, 0);
  EXPECT_EQ(defaults.module, DefaultPkcs11Module());
  EXPECT_TRUE(IsSoftHsmModule(defaults.module));
  EXPECT_EQ(defaults.tokenLabel, "");
  EXPECT_EQ(defaults.issuerOU, "SZCA");
  EXPECT_EQ(defaults.softhsmConfig, app.AppDir / "tokens" / "softhsm2.conf");

  struct Case {
    const char* code;
    int expected;
  };
  for (const Case& c : {Case{"2", 2}, Case{"4", 4}, Case{"7", 0}, Case{"-1", 0}, Case{"two", 0}, Case{"", 0}}) {
    ini.WriteString("CAINFO", "CaTypeCode", c.code);
    EXPECT_EQ(ReadCertDeviceSettings(ini, app.AppDir).caTypeCode, c.expected) << c.code;
  }

  ini.WriteString("CAINFO", "Pkcs11Module", "/opt/vendor/libvendor-pkcs11.so");
  ini.WriteString("CAINFO", "TokenLabel", "ePass3003");
  ini.WriteString("CAINFO", "IssuerOU", "ZJCA");
  CertDeviceSettings custom = ReadCertDeviceSettings(ini, app.AppDir);
  EXPECT_EQ(custom.module, fs::path("/opt/vendor/libvendor-pkcs11.so"));
  EXPECT_FALSE(IsSoftHsmModule(custom.module));
  EXPECT_EQ(custom.tokenLabel, "ePass3003");
  EXPECT_EQ(custom.issuerOU, "ZJCA");

  // Trusted CAs: none by default; a relative name lies below the program's folder.
  EXPECT_EQ(defaults.trustedCAFile, fs::path());
  ini.WriteString("CAINFO", "TrustedCAFile", "tokens/trusted-ca.pem");
  EXPECT_EQ(ReadCertDeviceSettings(ini, app.AppDir).trustedCAFile, app.AppDir / "tokens" / "trusted-ca.pem");
  ini.WriteString("CAINFO", "TrustedCAFile", "/etc/ssl/bidding-cas.pem");
  EXPECT_EQ(ReadCertDeviceSettings(ini, app.AppDir).trustedCAFile, fs::path("/etc/ssl/bidding-cas.pem"));
}

}  // namespace
}  // namespace tbm
