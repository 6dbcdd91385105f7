/*
 * Runs the token subcommand in-process against a test application folder. It checks that demo
 * tokens are made, listed and read, that the PIN never appears in output or in files, which trust
 * file the demo CAs join, and when the desktop start-up opens the key. Each Token call sends
 * std::cout into a string, runs CmdToken with a console interface writing to a second string, and
 * turns any reported error into status 1. One key serves every Token call of a test and is
 * reconfigured from the folder's settings before each call, so a command sees settings that
 * earlier commands wrote.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "certificates/DemoToken.h"
#include "certificates/Pkcs11CertDevice.h"
#include "cli/TokenCommands.h"
#include "core/Errors.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;

// Distinct from the fixture header's PIN, so a search for it in output or files matches only what
// this test wrote.
constexpr const char* kPin = "pin-4711-cli";

// Exit status plus the text captured from standard output and from the console interface's error
// stream.
struct TokenRun {
  int status;
  std::string out;
  std::string err;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TokenCommandsTest : public test::AppTest {
 protected:
  void SetUp() override {
    // The program must find its demo tokens without any help from the environment.
    unsetenv("SOFTHSM2_CONF");
    // Written with a trailing newline, as a person's editor would save it; the commands must still
    // read it as the PIN.
    pinFile = scratch / "pin.txt";
    test::WriteFile(pinFile, std::string(kPin) + "\n");
  }
  // The key as the settings of this test's application folder describe it.
  CertDeviceSettings ProgramSettings() const { return ReadCertDeviceSettings(*app.Settings, app.AppDir); }

  // Runs `tbm-cli token ARGS` in-process against the test's application folder, with the key
  // the tool makes at its start.
  TokenRun Token(const std::vector<std::string>& args) {
    // Two buffers: the console interface writes its messages to err, and std::cout is pointed at
    // out below.
    std::ostringstream err, out;
    ConsoleUserInterface ui(err);
    // Done on each call so the shared key follows settings that an earlier command (for example
    // init-demo) changed.
    key.Configure(ProgramSettings());
    CliContext context{CliArgs::Parse(args, {}), ui, app, key};
    // std::cout is restored on both the normal and the throwing path; without the catch, a
    // throwing command would leave std::cout pointing at a destroyed buffer.
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    int status;
    try {
      status = CmdToken(context);
    } catch (...) {
      std::cout.rdbuf(saved);
      throw;
    }
    std::cout.rdbuf(saved);
    // A command can return 0 after showing an error through the interface; that still counts as a
    // failure here.
    if (status == 0 && ui.errorCount > 0) status = 1;
    return {status, out.str(), err.str()};
  }

  fs::path pinFile;
  // Built when the fixture is constructed, before SetUp, from the folder's settings at that time.
  Pkcs11CertDevice key{ProgramSettings()};
};

TEST_F(TokenCommandsTest, DemoTokenIsFoundByTheProgramWithoutEnvironment) {
  auto init = Token({"init-demo", "--label", "demo-cli", "--org-code", "91330106MA2CLI001", "--name", "示范公司",
                     "--pin-file", pinFile.string()});
  ASSERT_EQ(init.status, 0) << init.err;
  const fs::path tokens = app.AppDir / "tokens";
  EXPECT_TRUE(Contains(init.out, "已创建演示令牌 demo-cli")) << init.out;
  EXPECT_TRUE(Contains(init.out, (tokens / "softhsm2.conf").string())) << init.out;
  // The PIN given through the file must not be echoed in any message.
  EXPECT_FALSE(Contains(init.out + init.err, kPin));
  EXPECT_TRUE(Contains(test::ReadFile(tokens / "softhsm2.conf"), "directories.tokendir = " + tokens.string()));
  auto ca = test::RunCommand("openssl x509 -noout -subject -in " + test::Quote(tokens / "demo-cli-ca.crt"));
  EXPECT_TRUE(Contains(ca.output, "SZCA Demo CA")) << ca.output;
  // The token's store is a folder of its own inside ours.
  int stores = 0;
  // is_directory yields a bool, so the sum counts subfolders: exactly one is expected, the token's
  // own store.
  for (const auto& entry : fs::directory_iterator(tokens)) stores += entry.is_directory();
  EXPECT_EQ(stores, 1);
  // Making the token set the variable for this process; what follows must do without it.
  unsetenv("SOFTHSM2_CONF");

  auto list = Token({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "令牌 demo-cli")) << list.out;
  EXPECT_TRUE(Contains(list.out, "签名证书: CN=示范公司, OU=91330106MA2CLI001, O=示范公司, C=CN")) << list.out;
  EXPECT_TRUE(Contains(list.out, "加密证书: CN=示范公司, OU=91330106MA2CLI001")) << list.out;
  EXPECT_TRUE(Contains(list.out, "CA 证书: CN=SZCA Demo CA, OU=SZCA")) << list.out;

  auto info = Token({"info", "--token", "demo-cli", "--pin-file", pinFile.string()});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(Contains(info.out, "组织代码: 91330106MA2CLI001")) << info.out;
  EXPECT_TRUE(Contains(info.out, "证书持有人: 示范公司")) << info.out;
  EXPECT_TRUE(Contains(info.out, "颁发者: SZCA Demo CA")) << info.out;

  // The desktop program's way: the device made from the settings, no label, PIN asked.
  Pkcs11CertDevice program(ProgramSettings());
  ScriptedUserInterface ui;
  ui.pins.push_back(kPin);
  // The device created without a label finds the token and, with the scripted PIN, reads the
  // organisation code written by init-demo.
  EXPECT_EQ(program.GetCertOwnerCode(ui), "91330106MA2CLI001");
  program.Close();

  // The PIN lives in the token only: no file of the program holds it.
  for (const auto& entry : fs::recursive_directory_iterator(app.AppDir)) {
    // Reading each file whole covers the settings, configuration and certificate files the
    // commands wrote.
    if (!entry.is_regular_file()) continue;
    EXPECT_FALSE(Contains(test::ReadFile(entry.path()), kPin)) << entry.path();
  }
}

TEST_F(TokenCommandsTest, DefaultsRefusalsAndWrongPin) {
  // With no options, init-demo uses the default label and the default demo PIN, and only mentions
  // that the default PIN was used.
  auto init = Token({"init-demo"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(Contains(init.out, "已创建演示令牌 tbm-demo")) << init.out;
  EXPECT_TRUE(Contains(init.out, "默认演示 PIN")) << init.out;
  EXPECT_FALSE(Contains(init.out, kDefaultDemoPin)) << init.out;
  EXPECT_THROW(Token({"init-demo"}), TbmError);  // the label is taken

  // No newline this time; the bare PIN must be accepted too.
  test::WriteFile(pinFile, kDefaultDemoPin);
  auto info = Token({"info", "--pin-file", pinFile.string()});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(Contains(info.out, "组织代码: 91330110MA2DEMO01X")) << info.out;
  EXPECT_TRUE(Contains(info.out, "证书持有人: 杭州示范建设工程有限公司")) << info.out;

  // A CRLF line end around a wrong PIN: the failure must be the certificate initialisation
  // message, and the wrong PIN must not be echoed.
  test::WriteFile(pinFile, "999999\r\n");
  auto wrong = Token({"info", "--pin-file", pinFile.string()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(Contains(wrong.err, "初始化: 用户证书初始化失败！")) << wrong.err;
  EXPECT_FALSE(Contains(wrong.err, "999999")) << wrong.err;

  // Failures at run time exit 1 (missing PIN file, unknown token); usage errors exit 2 (unknown
  // subcommand, no subcommand at all).
  EXPECT_EQ(Token({"info", "--pin-file", (scratch / "none.txt").string()}).status, 1);
  EXPECT_EQ(Token({"info", "--token", "no-such-token", "--pin-file", pinFile.string()}).status, 1);
  EXPECT_EQ(Token({"frobnicate"}).status, 2);
  EXPECT_EQ(Token({}).status, 2);
}

// Demo CAs are trusted for the checks of signer certificates through the program's own trust
// file; a trust file the person named is not given a demo CA.
TEST_F(TokenCommandsTest, DemoCasJoinOnlyTheProgramsOwnTrustFile) {
  const fs::path own = app.AppDir / "tokens" / "trusted-ca.pem";
  // Counts PEM certificates by their header; searching again from at + 1 counts each header once.
  auto count = [](const std::string& pem) {
    std::size_t n = 0;
    for (auto at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos; at = pem.find("BEGIN CERTIFICATE", at + 1))
      ++n;
    return n;
  };
  ASSERT_EQ(Token({"init-demo", "--label", "a", "--pin-file", pinFile.string()}).status, 0);
  // The setting is stored relative to the application folder, while the key reports it as a full
  // path.
  EXPECT_EQ(app.Settings->ReadString("CAINFO", "TrustedCAFile"), "tokens/trusted-ca.pem");
  EXPECT_EQ(key.TrustedCAFile(), own) << "the tool's key follows the new setting";
  EXPECT_TRUE(Contains(test::ReadFile(own), test::ReadFile(app.AppDir / "tokens" / "a-ca.crt")));
  ASSERT_EQ(Token({"init-demo", "--label", "b", "--pin-file", pinFile.string()}).status, 0);
  EXPECT_EQ(count(test::ReadFile(own)), 2u);

  const fs::path theirs = scratch / "bidding-cas.pem";
  test::WriteFile(theirs, "the person's own CAs\n");
  // Once the setting names a file outside the program's folder, a further init-demo must leave
  // that file and the setting untouched, and must not add to the program's own file.
  app.Settings->WriteString("CAINFO", "TrustedCAFile", theirs.string());
  auto third = Token({"init-demo", "--label", "c", "--pin-file", pinFile.string()});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(Contains(third.out, "受信任的CA: 未加入")) << third.out;
  EXPECT_EQ(test::ReadFile(theirs), "the person's own CAs\n");
  EXPECT_EQ(app.Settings->ReadString("CAINFO", "TrustedCAFile"), theirs.string());
  EXPECT_EQ(count(test::ReadFile(own)), 2u);
}

TEST_F(TokenCommandsTest, StartUpOpensTheKeyOnlyForCaTypeCode2) {
  ASSERT_EQ(Token({"init-demo", "--pin-file", pinFile.string()}).status, 0);
  struct Case {
    const char* name;
    const char* code;
    const char* label;
    std::optional<std::string> pin;
    bool starts;
    bool open;
    const char* message;  // the one message told, or nullptr
  };
  // Only code "2" opens the key. A wrong PIN or a missing token shows the certificate
  // initialisation message once; a cancelled PIN question fails start-up silently.
  const Case cases[] = {
      {"0", "0", "", kPin, true, false, nullptr},
      {"an unknown kind counts as 0", "7", "", kPin, true, false, nullptr},
      {"2", "2", "", kPin, true, true, nullptr},
      {"2 with a wrong PIN", "2", "", std::string("999999"), false, false, kMsgCertInitFailed},
      {"2 with the PIN question cancelled", "2", "", std::nullopt, false, false, nullptr},
      {"2 without the key", "2", "not-inserted", kPin, false, false, kMsgCertInitFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites both settings, so no case depends on the previous one.
    app.Settings->WriteString("CAINFO", "CaTypeCode", c.code);
    app.Settings->WriteString("CAINFO", "TokenLabel", c.label);
    Pkcs11CertDevice program(ProgramSettings());
    ScriptedUserInterface ui;
    // std::nullopt stands for the person cancelling the PIN question.
    ui.pins.push_back(c.pin);
    EXPECT_EQ(OpenCertDeviceAtStartup(program, program.Settings(), ui), c.starts);
    EXPECT_EQ(program.IsOpen(), c.open);
    // The scripted PIN is used up only when a PIN is asked, that is when the code is "2" and no
    // label is set. With the "not-inserted" label, start-up fails before asking.
    EXPECT_EQ(ui.pins.empty(), c.code == std::string("2") && *c.label == '\0') << "asked for the PIN";
    EXPECT_EQ(ui.Texts(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tbm
