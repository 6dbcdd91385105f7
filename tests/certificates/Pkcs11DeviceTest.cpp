/*
 * Drives Pkcs11CertDevice against SoftHSM tokens made by the TokenTest fixture, with
 * ScriptedUserInterface answering PIN questions and collecting messages. It checks the fields read
 * from certificates, signatures and envelopes checked with the openssl command-line tool, which
 * failures the device tells the person and which it leaves to the caller, repair of broken token
 * files, a restored login and use from several threads. Each test makes its own tokens under the
 * fixture's token folder; SettingsFor picks one by label, and an empty label leaves the choice to
 * the device.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include <future>
#include <iostream>
#include <set>
#include <thread>
#include <vector>

#include "TokenFixture.h"
#include "certificates/Pkcs11Module.h"
#include "certificates/TokenStore.h"
#include "lifecycle/DeviceKeys.h"
#include "lifecycle/Hashing.h"
#include "workspace/BidSession.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::kTestPin;
using test::TokenOptions;

// Two owners with different codes and names, so a key answering for the wrong token shows.
constexpr const char* kCodeA = "91330110MA2DEMO01X";
constexpr const char* kNameA = "杭州示范建设工程有限公司";
constexpr const char* kCodeB = "91330000MA2OTHER9Y";
constexpr const char* kNameB = "宁波另一建设有限公司";

class DeviceTest : public test::TokenTest {
 protected:
  // Queues one PIN answer; each PIN question takes one, and a question with no answer left is
  // cancelled.
  ScriptedUserInterface UiWithPin(const std::string& pin = kTestPin) {
    ScriptedUserInterface ui;
    ui.pins.push_back(pin);
    return ui;
  }
};

TEST_F(DeviceTest, ReadsTheOwnerFieldsAndBothCertificatesWithOnePinQuestion) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  Pkcs11CertDevice device(SettingsFor("bidder-a"));
  auto ui = UiWithPin();

  // All the reads below share one login: the single queued PIN must be used up, and asked only
  // once, by the end.
  EXPECT_EQ(device.GetCertOwnerCode(ui), kCodeA);
  EXPECT_EQ(device.GetCertOwnerName(ui), kNameA);
  EXPECT_EQ(device.GetCertIssuerName(ui), "SZCA Demo CA");
  EXPECT_EQ(device.GetCertInfo(CertInfo::DN, ui),
            std::string("CN=") + kNameA + ", OU=" + kCodeA + ", O=" + kNameA + ", C=CN");
  EXPECT_EQ(device.GetCertInfo(CertInfo::ISSUER, ui), "CN=SZCA Demo CA, OU=SZCA, O=SZCA Demo CA, C=CN");
  EXPECT_EQ(device.TokenLabel(), "bidder-a");

  // value_or("") makes a missing certificate fail the ASSERT below rather than stop the test
  // elsewhere.
  auto sign = CertFromBase64(device.GetSignCert(ui).value_or(""));
  auto enc = CertFromBase64(device.GetEncCert(ui).value_or(""));
  ASSERT_TRUE(sign && enc);
  // The signing certificate allows only signing and the encryption certificate only enciphering,
  // and both name the same subject.
  EXPECT_TRUE(AllowsSigning(sign.get()) && !AllowsEnciphering(sign.get()));
  EXPECT_TRUE(AllowsEnciphering(enc.get()) && !AllowsSigning(enc.get()));
  EXPECT_EQ(SubjectText(sign.get()), SubjectText(enc.get()));
  EXPECT_TRUE(ui.pins.empty());
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(DeviceTest, SignaturesVerifyWithOpenSslAgainstTheDemoCa) {
  const DemoToken token = MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  Pkcs11CertDevice device(SettingsFor("bidder-a"));
  auto ui = UiWithPin();
  // The text is what gets signed; content.txt holds the same bytes so openssl can check the
  // detached signature against them.
  const std::string text = "0CC175B9C0F1B6A831C399E269772661 摘要";
  const fs::path content = scratch / "content.txt";
  test::WriteFile(content, text);

  const std::string signCert = device.GetSignCert(ui).value_or("");
  // Without a certificate the key's own signature certificate signs; naming it does the same.
  for (const std::string& chosen : {std::string(), signCert}) {
    auto signature = device.SignText(chosen, text, ui);
    ASSERT_TRUE(signature) << device.LastDetail();
    const fs::path der = DerFile("signature.der", *signature);
    const std::string verify = "openssl cms -verify -binary -inform DER -in " + test::Quote(der) + " -content ";

    // Checks both the signature and its chain to the demo CA's certificate.
    auto trusted = test::RunCommand(verify + test::Quote(content) + " -CAfile " + test::Quote(token.caCertFile) +
                                    " -out /dev/null");
    EXPECT_EQ(trusted.status, 0) << trusted.output;
    EXPECT_NE(trusted.output.find("Verification successful"), std::string::npos) << trusted.output;

    test::WriteFile(scratch / "other.txt", text + " ");
    // -noverify skips the chain, so the failure can only come from the added space changing the
    // content.
    auto tampered = test::RunCommand(verify + test::Quote(scratch / "other.txt") + " -noverify -out /dev/null");
    EXPECT_NE(tampered.status, 0) << tampered.output;

    auto printed = test::RunCommand("openssl cms -cmsout -print -inform DER -in " + test::Quote(der));
    EXPECT_NE(printed.output.find("sha256"), std::string::npos);
    EXPECT_NE(printed.output.find("eContent: <ABSENT>"), std::string::npos) << "not detached";

    std::string signer;
    // The device's own check gives the signer as the signing certificate's base64, equal to what
    // GetSignCert returned.
    EXPECT_TRUE(device.VerifySignature(*signature, text, signer));
    EXPECT_EQ(signer, signCert);
    EXPECT_FALSE(device.VerifySignature(*signature, text + " ", signer));
  }
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(DeviceTest, VerifierAcceptsSignatureTextsWrappedByOtherTools) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  Pkcs11CertDevice device(SettingsFor("bidder-a"));
  auto ui = UiWithPin();
  auto signature = device.SignText("", "ABC", ui);
  ASSERT_TRUE(signature);
  std::string wrapped;
  // Breaks the base64 into 64-character lines ended by CR LF, as other tools wrap it; the verifier
  // must ignore the breaks.
  for (size_t i = 0; i < signature->size(); i += 64) wrapped += signature->substr(i, 64) + "\r\n";
  std::string signer;
  EXPECT_TRUE(device.VerifySignature(wrapped, "ABC", signer));
  EXPECT_FALSE(device.VerifySignature("not a signature", "ABC", signer));
}

TEST_F(DeviceTest, EnvelopeOpensOnlyWithTheSameKey) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  MakeToken(TokenOptions("bidder-b", kCodeB, kNameB));
  Pkcs11CertDevice first(SettingsFor("bidder-a"));
  Pkcs11CertDevice second(SettingsFor("bidder-b"));
  auto ui = UiWithPin();
  // A second PIN, because the second device logs in on its own below.
  ui.pins.push_back(kTestPin);

  const std::string password = NewPackagePassword();
  auto sealed = SealPackagePassword(first, password, ui);
  ASSERT_TRUE(sealed) << first.LastDetail();
  EXPECT_EQ(sealed->find('\n'), std::string::npos);  // fits an XML attribute as it is
  EXPECT_EQ(OpenPackagePassword(first, *sealed, ui), password);

  const fs::path der = DerFile("envelope.der", *sealed);
  auto printed = test::RunCommand("openssl cms -cmsout -print -inform DER -in " + test::Quote(der));
  EXPECT_NE(printed.output.find("aes-256-cbc"), std::string::npos) << printed.output;
  // Decrypts with openssl through the pkcs11 engine, naming the token, the encryption key object
  // and the PIN in a PKCS#11 URI, which shows the envelope is plain CMS for that token's key.
  auto decrypt = [&](const std::string& token) {
    return test::RunCommand(WithTokens("openssl cms -decrypt -inform DER -in " + test::Quote(der) +
                                       " -engine pkcs11 -keyform engine -inkey 'pkcs11:token=" + token +
                                       ";object=" + kDemoEncryptionLabel + ";pin-value=" + kTestPin + "'"));
  };
  auto opened = decrypt("bidder-a");
  EXPECT_EQ(opened.status, 0) << opened.output;
  EXPECT_NE(opened.output.find(password), std::string::npos) << opened.output;
  // bidder-b's key cannot open an envelope made for bidder-a.
  EXPECT_NE(decrypt("bidder-b").status, 0);

  // The device on bidder-b refuses too, yet still reads its own fields, so the refusal comes from
  // the key and not from a broken device.
  EXPECT_EQ(second.OpenEnvelope(*sealed, ui), std::nullopt);
  EXPECT_EQ(second.GetCertOwnerCode(ui), kCodeB);
  EXPECT_NE(second.GetCertOwnerCode(ui), first.GetCertOwnerCode(ui));
  EXPECT_TRUE(ui.messages.empty()) << "envelope operations tell nothing themselves";
}

TEST_F(DeviceTest, FailuresTellThePersonOnce) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  WriteSoftHsmConfig(scratch / "no-tokens");
  test::WriteFile(scratch / "libnot-pkcs11.so", "not a library");

  // Failures the device tells itself; a missing key and a cancelled PIN question it leaves to
  // the caller, who knows what they mean for its command.
  struct Case {
    const char* name;
    std::optional<std::string> pin;
    std::function<void(CertDeviceSettings&)> change;
    KeyResult result;
    const char* text;  // nullptr: nothing told
    const char* caption;
  };
  // Each case changes one thing in bidder-a's working settings: a wrong PIN, no PIN answer, a
  // module path that is missing or not a library, a label no token has, and a token folder without
  // tokens.
  const Case cases[] = {
      {"wrong PIN", std::string("000000"), [](CertDeviceSettings&) {}, KeyResult::Failed, kMsgCertInitFailed,
       kCaptionCertInit},
      {"PIN question cancelled", std::nullopt, [](CertDeviceSettings&) {}, KeyResult::Cancelled, nullptr, nullptr},
      {"missing module", kTestPin, [&](CertDeviceSettings& s) { s.module = scratch / "libmissing-pkcs11.so"; },
       KeyResult::Failed, kMsgCertTypeFailed, kCaptionCertType},
      {"not a module", kTestPin, [&](CertDeviceSettings& s) { s.module = scratch / "libnot-pkcs11.so"; },
       KeyResult::Failed, kMsgCertTypeFailed, kCaptionCertType},
      {"no token of that label", kTestPin, [](CertDeviceSettings& s) { s.tokenLabel = "bidder-x"; }, KeyResult::NoKey,
       nullptr, nullptr},
      {"no token at all", kTestPin,
       [&](CertDeviceSettings& s) {
         s.tokenLabel.clear();
         s.softhsmConfig = scratch / "no-tokens" / "softhsm2.conf";
       },
       KeyResult::NoKey, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertDeviceSettings settings = SettingsFor("bidder-a");
    c.change(settings);
    Pkcs11CertDevice device(settings);
    ScriptedUserInterface ui;
    ui.pins.push_back(c.pin);
    // Whatever the result, a failed open leaves the device shut.
    EXPECT_EQ(device.Open(ui), c.result);
    EXPECT_FALSE(device.IsOpen());
    if (c.text) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, c.text);
      EXPECT_EQ(ui.messages[0].caption, c.caption);
      EXPECT_EQ(ui.messages[0].flags.icon, MsgIcon::Warning);
    } else {
      EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text;
    }
    // LastDetail explains every failure yet holds neither PIN that was tried.
    EXPECT_FALSE(device.LastDetail().empty());
    EXPECT_EQ(device.LastDetail().find("000000"), std::string::npos);
    EXPECT_EQ(device.LastDetail().find(kTestPin), std::string::npos);
  }
}

TEST_F(DeviceTest, WithoutAKeySignaturesTellOnceAndEnvelopesTellNothing) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  // bidder-x names no token, so every operation finds no key.
  Pkcs11CertDevice device(SettingsFor("bidder-x"));  // not inserted
  ScriptedUserInterface ui;
  EXPECT_EQ(device.GetSignCert(ui), std::nullopt);
  EXPECT_EQ(device.GetCertOwnerCode(ui), std::nullopt);
  EXPECT_EQ(device.SignText("", "ABC", ui), std::nullopt);
  // Each of the three signing operations tells the missing signing certificate once, one message
  // per call.
  ASSERT_EQ(ui.messages.size(), 3u);
  for (const auto& message : ui.messages) {
    EXPECT_EQ(message.text, kMsgSignCertFailed);
    EXPECT_EQ(message.caption, kCaptionSignCert);
    EXPECT_EQ(message.flags.icon, MsgIcon::Warning);
  }
  ui.messages.clear();
  // The envelope operations and the encryption certificate fail without a message, leaving the
  // caller to say what a missing key means for its command.
  EXPECT_EQ(device.EnvelopeText("secret", ui), std::nullopt);
  EXPECT_EQ(device.OpenEnvelope("c2VhbGVk", ui), std::nullopt);
  EXPECT_EQ(device.GetEncCert(ui), std::nullopt);
  EXPECT_TRUE(ui.messages.empty());

  // A cancelled PIN question is no failure to be told, whatever the operation.
  Pkcs11CertDevice withToken(SettingsFor("bidder-a"));
  // ui has no PIN left, so each call's PIN question is cancelled and nothing is told.
  EXPECT_EQ(withToken.GetSignCert(ui), std::nullopt);
  EXPECT_EQ(withToken.SignText("", "ABC", ui), std::nullopt);
  EXPECT_EQ(withToken.EnvelopeText("secret", ui), std::nullopt);
  EXPECT_TRUE(ui.messages.empty());
}

// The person types the PIN at the window, whose thread may need the device meanwhile.
TEST_F(DeviceTest, ThePinIsAskedWithoutHoldingTheDevice) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  Pkcs11CertDevice device(SettingsFor("bidder-a"));
  // Window checks, from inside the PIN question, whether another thread can reach the device:
  // deviceFree is true only if IsOpen returns within three seconds, which it cannot while the
  // device stays held during the question.
  struct Window : ScriptedUserInterface {
    Pkcs11CertDevice* device = nullptr;
    std::future<bool> meanwhile;  // outlives the question, so a blocked call cannot hang it
    bool deviceFree = false;
    std::optional<std::string> AskPin(const std::string& label) override {
      meanwhile = std::async(std::launch::async, [this] { return device->IsOpen(); });
      deviceFree = meanwhile.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
      return ScriptedUserInterface::AskPin(label);
    }
  } window;
  window.device = &device;
  window.pins.push_back(kTestPin);
  EXPECT_EQ(device.GetCertOwnerCode(window), kCodeA);
  EXPECT_TRUE(window.deviceFree);
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(DeviceTest, KeyWithoutSignatureCertificateCannotSignButSeals) {
  // A token holding only the encryption certificate.
  MakeToken(TokenOptions("encrypt-only", kCodeA, kNameA, DemoCertificates::EncryptOnly));
  Pkcs11CertDevice device(SettingsFor("encrypt-only"));
  auto ui = UiWithPin();
  // Open succeeds: a key without a signing certificate still logs in.
  EXPECT_EQ(device.Open(ui), KeyResult::Done);

  EXPECT_EQ(device.GetSignCert(ui), std::nullopt);
  EXPECT_EQ(device.SignText("", "ABC", ui), std::nullopt);
  EXPECT_EQ(device.GetCertOwnerCode(ui), std::nullopt);
  ASSERT_EQ(ui.messages.size(), 3u);
  for (const auto& message : ui.messages) {
    EXPECT_EQ(message.text, kMsgSignCertFailed);
    EXPECT_EQ(message.caption, kCaptionSignCert);
    EXPECT_EQ(message.flags.icon, MsgIcon::Warning);
  }

  auto sealed = device.EnvelopeText("secret", ui);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(device.OpenEnvelope(*sealed, ui), "secret");

  // Opening a formal bid with it: the missing certificate is told once, by the device.
  EXPECT_EQ(FormalBidKeysOf(device).certOwnerCode(ui).status, KeyReply::Status::Failed);
  // Exactly one more message, the fourth: the hook adds none of its own.
  EXPECT_EQ(ui.messages.size(), 4u);
  EXPECT_EQ(ui.messages.back().text, kMsgSignCertFailed);
}

TEST_F(DeviceTest, OneCertificateForBothUsesServesBoth) {
  MakeToken(TokenOptions("dual", kCodeA, kNameA, DemoCertificates::DualUse));
  Pkcs11CertDevice device(SettingsFor("dual"));
  auto ui = UiWithPin();
  auto signCert = device.GetSignCert(ui);
  ASSERT_TRUE(signCert);
  // With one certificate for both uses, the encryption certificate returned is the signing one.
  EXPECT_EQ(device.GetEncCert(ui), signCert);

  auto signature = device.SignText("", "ABC", ui);
  std::string signer;
  ASSERT_TRUE(signature);
  EXPECT_TRUE(device.VerifySignature(*signature, "ABC", signer));
  auto sealed = device.EnvelopeText("secret", ui);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(device.OpenEnvelope(*sealed, ui), "secret");
}

// A certificate that is not the key's own cannot sign, whatever it claims.
TEST_F(DeviceTest, SigningWithAForeignCertificateIsRefused) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  MakeToken(TokenOptions("bidder-b", kCodeB, kNameB));
  Pkcs11CertDevice first(SettingsFor("bidder-a"));
  Pkcs11CertDevice second(SettingsFor("bidder-b"));
  auto ui = UiWithPin();
  ui.pins.push_back(kTestPin);
  auto foreign = second.GetSignCert(ui);
  ASSERT_TRUE(foreign);
  // Signing with bidder-b's certificate on bidder-a's key is refused with the signing-certificate
  // message, and only once.
  EXPECT_EQ(first.SignText(*foreign, "ABC", ui), std::nullopt);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kMsgSignCertFailed);
}

TEST_F(DeviceTest, WithoutLabelTheFirstTokenHoldingASignatureCertificateIsUsed) {
  MakeToken(TokenOptions("encrypt-only", kCodeB, kNameB, DemoCertificates::EncryptOnly));
  // SoftHSM orders tokens by a slot number it derives itself. The bidder's token is made
  // again until the key that cannot sign is listed first, so that merely taking the first
  // token would be caught. The numbers are not independent draws: for stretches of time a
  // new token always sorts first, and then the order cannot be had; the choice is still
  // checked.
  auto firstListed = [&] { return ListTokens(DefaultPkcs11Module(), tokenFolder / "softhsm2.conf").front().label; };
  // The store folders present now, so the folder the next MakeToken creates can be told apart and
  // removed.
  auto stores = [&] {
    std::set<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(tokenFolder))
      if (entry.is_directory()) folders.insert(entry.path());
    return folders;
  };
  // The last token made is always kept, whichever way it sorts.
  for (int attempt = 1;; ++attempt) {
    const auto before = stores();
    MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
    // Stop once the bidder's token is not listed first, or after 20 tries; otherwise its new store
    // is removed and it is made again.
    if (firstListed() != "bidder-a" || attempt == 20) break;
    for (const fs::path& folder : stores())
      if (!before.count(folder)) fs::remove_all(folder);
  }
  if (firstListed() != "encrypt-only")
    std::cout << "note: SoftHSM listed the bidder's token first; the choice is checked in that order\n";

  // With no label the device must pass over the encrypt-only token and take bidder-a, whose owner
  // code and label show which token was used.
  Pkcs11CertDevice device(SettingsFor(""));
  auto ui = UiWithPin();
  EXPECT_EQ(device.GetCertOwnerCode(ui), kCodeA);
  EXPECT_EQ(device.TokenLabel(), "bidder-a");
}

// A program killed while SoftHSM rewrites token.object (at a login) leaves it empty or cut
// short; the token is put right before SoftHSM reads it, and a file of the right size (flags
// SoftHSM changed with use) is left as it is.
TEST_F(DeviceTest, ATokenFileLeftBrokenByAKilledProgramIsPutRight) {
  MakeToken(TokenOptions("repaired", kCodeA, kNameA));
  // The fixture's token folder holds one store directory per token; this test makes one, so the
  // loop finds it.
  fs::path store;
  for (const auto& entry : fs::directory_iterator(tokenFolder))
    if (entry.is_directory()) store = entry.path();
  ASSERT_FALSE(store.empty());
  const fs::path file = store / "token.object";
  const std::string intact = test::ReadFile(file);
  ASSERT_FALSE(intact.empty());

  struct Case {
    const char* name;
    std::function<void()> damage;
    bool repaired;
  };
  // Every damage but the last must be replaced by the intact bytes; the whole file must be left
  // exactly as it was read before the repair.
  const Case cases[] = {
      {"emptied", [&] { test::WriteFile(file, ""); }, true},
      {"cut short", [&] { test::WriteFile(file, intact.substr(0, intact.size() / 2)); }, true},
      {"gone", [&] { fs::remove(file); }, true},
      {"overwritten with other bytes of its size", [&] { test::WriteFile(file, std::string(intact.size(), 'x')); },
       true},
      {"cut to its generation number", [&] { test::WriteFile(file, intact.substr(0, 8)); }, true},
      {"cut after its first attribute",
       [&] {
         // The generation, then the first attribute's type, kind and (byte string) length and value.
         std::uint64_t length = 0;
         // Reads the big-endian 64-bit length in bytes 24 to 31, after the 8-byte generation and
         // the type and kind in bytes 8 to 23, and cuts the file after that value: a length of 20
         // keeps 52 bytes.
         for (int i = 24; i < 32; ++i) length = length << 8 | static_cast<unsigned char>(intact[i]);
         test::WriteFile(file, intact.substr(0, 32 + length));
       },
       true},
      {"whole", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // damaged keeps what was there before the repair, for the case that must be left alone.
    const std::string damaged = fs::exists(file) ? test::ReadFile(file) : "";
    RepairDemoTokens(tokenFolder);
    EXPECT_TRUE(test::ReadFile(file) == (c.repaired ? intact : damaged));
    // Restored after each case so the next one damages an intact file.
    test::WriteFile(file, intact);
  }

  // SoftHSM reads the repaired token: its key signs.
  test::WriteFile(file, "");
  // The file was emptied just before: the repair must happen before SoftHSM reads the token, or
  // the key could not sign.
  Pkcs11CertDevice device(SettingsFor("repaired"));
  auto ui = UiWithPin();
  auto cert = device.GetSignCert(ui);
  ASSERT_TRUE(cert.has_value()) << ui.Texts().back();
  EXPECT_TRUE(device.SignText(*cert, "0123456789ABCDEF0123456789ABCDEF", ui).has_value());
}

// The copy a broken token file is repaired from follows the token: a PIN changed after the token
// was made (here by another program) is what the repaired token asks for, once the program has
// logged in with it.
TEST_F(DeviceTest, ARepairKeepsAPinChangedAfterTheTokenWasMade) {
  MakeToken(TokenOptions("repinned", kCodeA, kNameA));
  // Set with pkcs11-tool, as another program on the machine would.
  const std::string newPin = "97531086";
  const auto changed = test::RunCommand(WithTokens("pkcs11-tool --module " + test::Quote(DefaultPkcs11Module()) +
                                                   " --token-label repinned --login --pin " + kTestPin +
                                                   " --change-pin --new-pin " + newPin));
  ASSERT_EQ(changed.status, 0) << changed.output;
  fs::path file;
  for (const auto& entry : fs::directory_iterator(tokenFolder))
    if (entry.is_directory()) file = entry.path() / "token.object";
  ASSERT_FALSE(file.empty());
  {
    // The device logs in with the new PIN, which lets the copy used for repairs follow the changed
    // token.
    Pkcs11CertDevice device(SettingsFor("repinned"));
    auto ui = UiWithPin(newPin);
    ASSERT_TRUE(device.GetSignCert(ui).has_value()) << ui.Texts().back();
  }
  // The token file as SoftHSM left it after that login.
  const std::string loggedIn = test::ReadFile(file);

  // Killed while SoftHSM rewrote the file at the next login.
  test::WriteFile(file, loggedIn.substr(0, loggedIn.size() / 2));
  {
    Pkcs11CertDevice device(SettingsFor("repinned"));
    auto ui = UiWithPin(newPin);
    auto cert = device.GetSignCert(ui);
    ASSERT_TRUE(cert.has_value()) << ui.Texts().back();
    EXPECT_TRUE(device.SignText(*cert, "0123456789ABCDEF0123456789ABCDEF", ui).has_value());
  }
  Pkcs11CertDevice device(SettingsFor("repinned"));
  auto ui = UiWithPin(kTestPin);
  // The first PIN no longer works, so the repair did not bring back the token as it was first
  // made.
  EXPECT_FALSE(device.GetSignCert(ui).has_value());
}

TEST_F(DeviceTest, ALostLoginIsRestoredWithoutAskingAgain) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  Pkcs11CertDevice device(SettingsFor("bidder-a"));
  auto ui = UiWithPin();
  ASSERT_TRUE(device.SignText("", "before", ui));

  {  // Another program on the machine logs the token out.
    std::string detail;
    // Holds the module's mutex while calling its PKCS#11 functions directly below.
    auto module = Pkcs11Module::Acquire(DefaultPkcs11Module(), tokenFolder / "softhsm2.conf", detail);
    ASSERT_TRUE(module) << detail;
    std::lock_guard lock(module->Mutex());
    CK_FUNCTION_LIST* functions = module->Functions();
    const CK_SLOT_ID slot = PKCS11_get_slotid_from_slot(module->FindToken("bidder-a"));
    CK_SESSION_HANDLE session = 0;
    // A separate session logs out, which ends the login of the token itself; the device's next
    // calls must notice and log in again without asking.
    ASSERT_EQ(functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(functions->C_Logout(session), CKR_OK);
    CK_SESSION_INFO info{};
    functions->C_GetSessionInfo(session, &info);
    // A read-only public session shows the token is now logged out.
    EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
    functions->C_CloseSession(session);
  }

  // No new PIN is queued: signing, verifying and opening an envelope must all work again without a
  // question or a message.
  auto signature = device.SignText("", "after", ui);
  ASSERT_TRUE(signature) << device.LastDetail();
  std::string signer;
  EXPECT_TRUE(device.VerifySignature(*signature, "after", signer));
  auto sealed = device.EnvelopeText("secret", ui);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(device.OpenEnvelope(*sealed, ui), "secret");
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(DeviceTest, CloseForgetsThePin) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  Pkcs11CertDevice device(SettingsFor("bidder-a"));
  auto ui = UiWithPin();
  ASSERT_EQ(device.Open(ui), KeyResult::Done);
  // Close drops the login, the label and the PIN the device kept.
  device.Close();
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.TokenLabel(), "");
  // No PIN left to answer with: opening again must ask, and stays shut without an answer.
  EXPECT_EQ(device.Open(ui), KeyResult::Cancelled);
  EXPECT_TRUE(ui.messages.empty());
  ui.pins.push_back(kTestPin);
  EXPECT_EQ(device.Open(ui), KeyResult::Done);
}

TEST_F(DeviceTest, WorkerThreadsShareTheDevice) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  Pkcs11CertDevice device(SettingsFor("bidder-a"));
  auto ui = UiWithPin();
  ASSERT_EQ(device.Open(ui), KeyResult::Done);
  // Sealed once beforehand, so every worker opens the same envelope.
  auto sealed = device.EnvelopeText("secret", ui);
  ASSERT_TRUE(sealed);

  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      // Each worker has its own interface with no PINs, so all of them rely on the login Open
      // made.
      ScriptedUserInterface quiet;
      for (int i = 0; i < 5; ++i) {
        const std::string text = "digest " + std::to_string(t) + "/" + std::to_string(i);
        auto signature = device.SignText("", text, quiet);
        std::string signer;
        if (signature && device.VerifySignature(*signature, text, signer) &&
            device.OpenEnvelope(*sealed, quiet) == "secret")
          ++good;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // All 4 workers times 5 rounds of signing, verifying and opening succeed.
  EXPECT_EQ(good, 20);
}

TEST_F(DeviceTest, HooksLetTheWorkspaceOpenFormalBids) {
  MakeToken(TokenOptions("bidder-a", kCodeA, kNameA));
  Pkcs11CertDevice device(SettingsFor("bidder-a"));
  auto ui = UiWithPin();
  // FormalBidKeysOf wraps the device in the callbacks the workspace calls when it opens a formal
  // bid.
  FormalBidKeys keys = FormalBidKeysOf(device);
  ASSERT_TRUE(keys.openPackagePassword && keys.certOwnerCode);

  const std::string password = NewPackagePassword();
  auto sealed = SealPackagePassword(device, password, ui);
  ASSERT_TRUE(sealed);
  auto opened = keys.openPackagePassword(*sealed, ui);
  EXPECT_EQ(opened.status, KeyReply::Status::Answered);
  EXPECT_EQ(opened.value, password);
  EXPECT_EQ(keys.certOwnerCode(ui).value, kCodeA);
  // An envelope the key cannot open is an answer without a value.
  opened = keys.openPackagePassword("bm54YRNkEAIateIzd5Nj", ui);
  // A text the key cannot open still counts as Answered, with an empty value.
  EXPECT_EQ(opened.status, KeyReply::Status::Answered);
  EXPECT_EQ(opened.value, "");
  EXPECT_TRUE(ui.messages.empty());

  // Without a key, or with the PIN question cancelled, the workspace hears which it was.
  Pkcs11CertDevice keyless(SettingsFor("bidder-x"));
  keys = FormalBidKeysOf(keyless);
  // The device without a key reports NoKey from both hooks and the one without a PIN answer
  // reports Cancelled, neither telling the person anything.
  EXPECT_EQ(keys.openPackagePassword(*sealed, ui).status, KeyReply::Status::NoKey);
  EXPECT_EQ(keys.certOwnerCode(ui).status, KeyReply::Status::NoKey);
  Pkcs11CertDevice unanswered(SettingsFor("bidder-a"));
  keys = FormalBidKeysOf(unanswered);
  EXPECT_EQ(keys.openPackagePassword(*sealed, ui).status, KeyReply::Status::Cancelled);
  EXPECT_EQ(keys.certOwnerCode(ui).status, KeyReply::Status::Cancelled);
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace tbm
