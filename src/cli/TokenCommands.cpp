/*
 * Handles the token subcommands and the --token and --pin-file options that key-using commands
 * share. init-demo creates a SoftHSM2 demo token from the options and a PIN. It then adds the demo
 * CA to the program's own trust file and, when no trust file is set, points TrustedCAFile at it
 * and reconfigures c.key. list prints the tokens and certificates of the configured PKCS#11
 * module. info reads the signing certificate's owner code, owner name and issuer through c.key.
 * KeySettings and ApplyTokenOptions keep c.tokenLabel, c.key's configuration and c.ui.pin in step
 * for the rest of a run.
 */
#include "cli/TokenCommands.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <system_error>

#include "certificates/DemoToken.h"
#include "certificates/Pkcs11CertDevice.h"
#include "certificates/SecretText.h"
#include "core/AppContext.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/ScopeExit.h"
#include "core/Settings.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTokenUsage = R"(用法: tbm-cli token SUBCOMMAND ...

  init-demo [--label L] [--org-code CODE] [--name NAME] [--pin-file F]
        在程序数据目录的 tokens 文件夹中创建 SoftHSM2 演示令牌：演示 CA（OU=SZCA，
        CN=SZCA Demo CA）签发的签名证书和加密证书，主题 CN=NAME、OU=CODE，
        以及按 NAME 绘制的圆形印章（数据对象 seal，PNG）。
        默认：标签 tbm-demo，代码 91330110MA2DEMO01X，名称 杭州示范建设工程有限公司；
        未给 --pin-file 时使用演示 PIN 123456。演示 CA 加入 tokens/trusted-ca.pem，
        设置 CAINFO/TrustedCAFile 未指定其他文件时即指向它（校验签名证书链用）。
  list  列出已配置的 PKCS#11 模块中的令牌及其证书
  info [--token L] [--pin-file F]
        登录令牌，显示签名证书的组织代码、持有人和颁发者

使用密钥的命令都接受 --token LABEL（本次运行代替设置 CAINFO/TokenLabel）和
--pin-file F（从文件读取 PIN，不在终端询问）。
)";

int TokenUsage(const std::string& problem) {
  if (!problem.empty()) std::cerr << problem << "\n\n";
  std::cerr << kTokenUsage;
  return 2;
}

// The PIN is the file's first line; a line break after it is not part of it.
std::optional<std::string> ReadPinFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    SecretText::WipeString(text);
    return std::nullopt;
  }
  // "123456\r\n" gives "123456", and a file without a line break gives its whole text. An empty
  // file gives an empty PIN rather than nothing. The whole text is wiped once the first line is
  // copied out, and also after a read error.
  const auto end = text.find_first_of("\r\n");
  std::string pin = text.substr(0, end);
  SecretText::WipeString(text);
  return pin;
}

CertDeviceSettings ProgramSettings(const CliContext& c) {
  return ReadCertDeviceSettings(*c.app.Settings, c.app.AppDir);
}

// A missing or unreadable file gives an empty string, not an error. TrustDemoCa relies on this for
// a trust file that does not exist yet.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Checked in this order, so a certificate flagged as a CA is shown as a CA even when it is also
// marked for signing.
const char* KindOf(const TokenCertificate& cert) {
  if (cert.ca) return "CA 证书";
  if (cert.signing && cert.enciphering) return "签名/加密证书";
  if (cert.signing) return "签名证书";
  if (cert.enciphering) return "加密证书";
  return "证书";
}

// Where init-demo keeps the demo CAs it trusts, relative to the program's folder.
constexpr const char* kDemoTrustFile = "tokens/trusted-ca.pem";

// The demo CA joins the CAs that checks of a formal bid trust: the program's own trust file,
// which the setting TrustedCAFile is made to name. A trust file of the person's own is not
// touched: a demo CA has no place among real ones. Returns the file the CA went into, or
// empty.
fs::path TrustDemoCa(CliContext& c, const fs::path& caCertFile) {
  IniFile& settings = *c.app.Settings;
  const fs::path own = c.app.AppDir / kDemoTrustFile;
  const CertDeviceSettings current = ProgramSettings(c);
  std::error_code ec;
  // A TrustedCAFile naming another file returns empty without touching anything. When equivalent
  // cannot compare the two paths, for instance because one does not exist, it yields false with ec
  // set, and the CA is not added.
  if (!current.trustedCAFile.empty() && !fs::equivalent(current.trustedCAFile, own, ec)) return {};
  const std::string pem = ReadText(caCertFile);
  const std::string trusted = ReadText(own);
  // The CA's PEM is appended only when its exact text is not already in the file, so a repeated
  // init-demo with the same CA leaves the file as it was. The file is replaced whole with old
  // content plus new.
  if (!pem.empty() && trusted.find(pem) == std::string::npos) {
    try {
      WriteFileAtomically(own, trusted + pem);
    } catch (const FileWriteError&) {
      throw TbmError("无法写入受信任的CA证书文件：" + PathToUtf8(own));
    }
  }
  // Only when no trust file was set is the setting written. c.key is then reconfigured so the rest
  // of this run sees the new trust file.
  if (current.trustedCAFile.empty()) {
    if (!WriteSetting(settings, Setting::TrustedCAFile, kDemoTrustFile))
      throw TbmError("无法写入设置文件：" + PathToUtf8(settings.Path()));
    c.key.Configure(KeySettings(c));
  }
  return own;
}

int InitDemo(CliContext& c) {
  if (c.args.positionals.size() != 1) return TokenUsage("init-demo 不接受其他参数");
  DemoTokenOptions options;
  if (auto v = c.args.Value("--label")) options.label = *v;
  if (auto v = c.args.Value("--org-code")) options.orgCode = *v;
  if (auto v = c.args.Value("--name")) options.orgName = *v;

  // The demo PIN is the default. wipePin clears whatever pin holds on every return, including a
  // PIN moved in from the file.
  std::string pin = kDefaultDemoPin;
  ScopeExit wipePin([&] { SecretText::WipeString(pin); });
  const auto pinFile = c.args.Value("--pin-file");
  if (pinFile) {
    auto read = ReadPinFile(AbsolutePathArg(*pinFile));
    if (!read) {
      c.ui.ShowMsgBox("无法读取 PIN 文件：" + *pinFile, "PIN", ErrorFlags());
      return 1;
    }
    pin = std::move(*read);
  }

  const CertDeviceSettings settings = ProgramSettings(c);
  // The configured module is used only when it is SoftHSM, otherwise the default module. The note
  // printed at the end warns that the configured module will not see this token.
  const fs::path module = IsSoftHsmModule(settings.module) ? settings.module : DefaultPkcs11Module();
  const DemoToken token = CreateDemoToken(module, TokenFolder(c.app.AppDir), options, pin);
  const fs::path trusted = TrustDemoCa(c, token.caCertFile);

  std::cout << "已创建演示令牌 " << token.label << "\n"
            << "  持有人: CN=" << options.orgName << ", OU=" << options.orgCode << "\n"
            << "  颁发者: CN=" << options.caName << ", OU=" << options.issuerOU << "\n"
            << "  令牌目录: " << PathToUtf8(token.tokenFolder) << "\n"
            << "  SoftHSM 配置: " << PathToUtf8(token.softhsmConfig) << "\n"
            << "  CA 证书: " << PathToUtf8(token.caCertFile) << "\n"
            << "  受信任的CA: "
            << (trusted.empty() ? "未加入（设置 CAINFO/TrustedCAFile 指向本人的CA证书文件，演示 CA 不加入其中）"
                                : PathToUtf8(trusted) + "（设置 CAINFO/TrustedCAFile）")
            << "\n"
            << "  PIN: " << (pinFile ? "取自 " + *pinFile : std::string("默认演示 PIN（见 tbm-cli token help）"))
            << "\n";
  if (!IsSoftHsmModule(settings.module))
    std::cerr << "注意: 设置 CAINFO/Pkcs11Module 指向 " << PathToUtf8(settings.module)
              << "，程序使用该模块时看不到此演示令牌。\n";
  return 0;
}

int List(CliContext& c) {
  if (c.args.positionals.size() != 1) return TokenUsage("list 不接受其他参数");
  const CertDeviceSettings settings = ProgramSettings(c);
  // Uses the configured module and SoftHSM config as they stand. The config path is printed only
  // for a SoftHSM module whose config file exists.
  const std::vector<TokenListing> tokens = ListTokens(settings.module, settings.softhsmConfig);
  std::cout << "PKCS#11 模块: " << PathToUtf8(settings.module) << "\n";
  std::error_code ec;
  if (IsSoftHsmModule(settings.module) && fs::is_regular_file(settings.softhsmConfig, ec))
    std::cout << "SoftHSM 配置: " << PathToUtf8(settings.softhsmConfig) << "\n";
  if (tokens.empty()) std::cout << "（没有令牌）\n";
  for (const TokenListing& token : tokens) {
    std::cout << "令牌 " << token.label << "（" << token.manufacturer << " " << token.model << "，序列号 "
              << token.serial << "）\n";
    for (const TokenCertificate& cert : token.certificates) {
      std::cout << "  " << KindOf(cert) << ": " << cert.subject << "\n"
                << "      颁发者: " << cert.issuer << "\n";
    }
  }
  return 0;
}

int Info(CliContext& c) {
  if (c.args.positionals.size() != 1) return TokenUsage("info 不接受其他参数");
  if (!ApplyTokenOptions(c)) return 1;
  CertDevice& device = c.key;
  // Each question is asked only after the one before gave a value, so a failure stops at the
  // first. The device is closed on both the failing and the succeeding path.
  auto code = device.GetCertOwnerCode(c.ui);
  auto name = code ? device.GetCertOwnerName(c.ui) : std::nullopt;
  auto issuer = name ? device.GetCertIssuerName(c.ui) : std::nullopt;
  if (!issuer) {
    if (!device.LastDetail().empty()) std::cerr << "详情: " << device.LastDetail() << "\n";
    device.Close();
    return 1;
  }
  std::cout << "令牌: " << device.TokenLabel() << "\n"
            << "组织代码: " << *code << "\n"
            << "证书持有人: " << *name << "\n"
            << "颁发者: " << *issuer << "\n";
  device.Close();
  return 0;
}

}  // namespace

// A --token label given in this run overrides the settings' tokenLabel; TrustDemoCa uses the same
// settings when it reconfigures c.key.
CertDeviceSettings KeySettings(const CliContext& c) {
  CertDeviceSettings settings = ProgramSettings(c);
  if (!c.tokenLabel.empty()) settings.tokenLabel = c.tokenLabel;
  return settings;
}

// A label reconfigures c.key at once. A PIN from the file replaces any earlier c.ui.pin after
// wiping it. An unreadable PIN file shows a message and returns false, and a --token given with it
// stays applied.
bool ApplyTokenOptions(CliContext& c) {
  if (auto label = c.args.Value("--token")) {
    c.tokenLabel = *label;
    c.key.Configure(KeySettings(c));
  }
  if (auto file = c.args.Value("--pin-file")) {
    auto pin = ReadPinFile(AbsolutePathArg(*file));
    if (!pin) {
      c.ui.ShowMsgBox("无法读取 PIN 文件：" + *file, "PIN", ErrorFlags());
      return false;
    }
    if (c.ui.pin) SecretText::WipeString(*c.ui.pin);
    c.ui.pin = std::move(*pin);
  }
  return true;
}

// Unlike CmdPdf, the subcommand word stays in positionals, so each subcommand requires exactly one
// positional.
int CmdToken(CliContext& c) {
  if (c.args.positionals.empty()) return TokenUsage("token 需要子命令");
  const std::string& sub = c.args.positionals[0];
  if (sub == "init-demo") return InitDemo(c);
  if (sub == "list") return List(c);
  if (sub == "info") return Info(c);
  if (sub == "help") return TokenUsage("");
  return TokenUsage("未知的 token 子命令：" + sub);
}

const char* TokenUsageText() { return kTokenUsage; }

}  // namespace tbm
