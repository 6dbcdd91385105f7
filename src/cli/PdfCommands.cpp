/*
 * Runs the pdf command's three subcommands, which CmdPdf picks by the first positional. That word
 * is removed first, so each handler finds its file at positionals[0]. seal reads the place, page
 * and width into a SealRequest. It then picks a signer: PEM key files, or the certificate device
 * from PrepareKey. It picks a seal picture and then either signs a bare PDF with SealPdf or signs
 * a PDF node of a bid with SealBidPdf and saves the bid. signatures finds the PDF to read (the
 * file, or a bid node's linked file), loads the trusted CAs and prints one line per signature.
 * signed-version writes the bytes of the file up to a signature's signed length. Argument problems
 * go to stderr with exit code 2, and failed operations return 1.
 */
#include "cli/PdfCommands.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "certificates/PadesSignature.h"
#include "cli/BidCommands.h"
#include "core/AppContext.h"
#include "core/Paths.h"
#include "viewers/BidSealing.h"
#include "viewers/PdfSealer.h"
#include "viewers/PdfSignatures.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPdfUsage = R"(用法: tbm-cli pdf SUBCOMMAND ...

  seal FILE [NODE-PATH] --page N --at X,Y [--across] [-o OUT]
       [--token L] [--pin-file F] [--key KEY.pem --cert CERT.pem]
       [--seal-image SEAL.png] [--seal-width MM]
        在 PDF 文件上加盖电子印章（PDF 数字签名，以增量更新追加到文件末尾）。
        FILE 为待签章投标书（.tbz）时 NODE-PATH 指其中的 PDF 文件节点，盖章后保存投标书
        （给出 -o 时另存为 OUT）；FILE 为 PDF 时 -o 写到 OUT，否则改写 FILE。
        X,Y 为从页面左上角到印章中心的毫米数；--across 加盖骑缝章（每页右边缘一片，
        只用 Y）。默认用数字证书令牌签名（--token、--pin-file）；给出 --key 与 --cert 时
        改用 PEM 文件中的私钥与证书（第一张为签名证书、其后为证书链）。
        印章图片：--seal-image，否则令牌上的印章（数据对象 seal），否则设置 Seal/ImageFile，
        否则按证书的单位名称绘制圆形印章；宽度 --seal-width，否则设置 Seal/WidthMm（默认 42 毫米）。
  signatures FILE [NODE-PATH] [--trusted CA.pem]
        每个签名一行：序号、签名人（单位）、签名时间、页码、状态、是否覆盖整个文件。
        FILE 为投标书时 NODE-PATH 指其中的 PDF 文件节点。
        按 --trusted 中的证书验证签名证书，未给出时按设置 CAINFO/TrustedCAFile，
        两者皆无时不验证证书。
        有无效、被修改或证书不受信任的签名时退出码非零；签名后追加的修订版本若不只是
        加盖其他签名（修改了页面内容、注释或其他对象），状态为“签名后文件被修改”并列出所改之处。
  signed-version FILE N -o OUT
        查看签名时的版本：把 PDF 文件到第 N 个签名所签修订版本末尾的字节写到 OUT。
)";

// Argument problems exit with 2, unlike the 1 returned after a failed operation; an empty problem
// prints only the usage.
int PdfUsage(const std::string& problem) {
  if (!problem.empty()) std::cerr << problem << "\n\n";
  std::cerr << kPdfUsage;
  return 2;
}

// Reads the file as raw bytes. A file that cannot be opened throws TbmError rather than giving an
// empty string.
std::string ReadWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw TbmError("无法读取文件：" + PathToUtf8(file));
  if (!in.is_open()) throw TbmError("无法打开文件：" + PathToUtf8(file));
  return bytes;
}

// Never asks on the terminal for a key file's passphrase: an encrypted key simply fails.
int NoPassphrase(char*, int, int, void*) { return 0; }

// A key and its certificates read from PEM files: the signing certificate first, the rest of
// the file its chain.
struct KeyFiles {
  PkeyPtr key;
  std::vector<X509Ptr> certificates;
};

// Both files are parsed from memory BIOs. Every PEM certificate in the cert file is collected
// until parsing stops. Throws when the key cannot be parsed (an encrypted key fails through
// NoPassphrase), when no certificate was found, or when the first certificate does not match the
// key.
KeyFiles ReadKeyFiles(const fs::path& keyFile, const fs::path& certFile) {
  KeyFiles files;
  const std::string keyPem = ReadWholeFile(keyFile), certPem = ReadWholeFile(certFile);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())),
                                                   BIO_free);
  files.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr));
  if (!files.key) throw TbmError("无法读取私钥文件（须为未加密的 PEM）：" + PathToUtf8(keyFile));
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())),
                                                    BIO_free);
  while (X509* cert = PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr))
    files.certificates.emplace_back(cert);
  // Parsing stops when no certificate follows, and that leaves an error on OpenSSL's error queue;
  // clearing it keeps it out of later OpenSSL error reports.
  ERR_clear_error();
  if (files.certificates.empty()) throw TbmError("证书文件中没有证书：" + PathToUtf8(certFile));
  if (X509_check_private_key(files.certificates[0].get(), files.key.get()) != 1) {
    ERR_clear_error();
    throw TbmError("私钥与签名证书不符。");
  }
  return files;
}

// stod must use up each half entirely. "30,45.5" gives x 30 and y 45.5. "30mm,45" fails because
// used (2) is not the comma's position (4). A half that is no number or out of range throws, which
// gives false.
bool ParsePosition(const std::string& text, double& x, double& y) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return false;
  try {
    std::size_t used = 0;
    x = std::stod(text.substr(0, comma), &used);
    if (used != comma) return false;
    const std::string second = text.substr(comma + 1);
    y = std::stod(second, &used);
    return used == second.size();
  } catch (const std::exception&) {
    return false;
  }
}

// A bid file is any file whose extension FileTypeOfExt knows; every other file is treated as a
// PDF.
bool IsBidFile(const fs::path& file) { return FileTypeOfExt(PathToUtf8(file.extension())) != kTypeUnknown; }

// Reads the place, the page and the width of the seal from the options; empty when they fit.
std::string ReadSealRequest(CliContext& c, const SealSettings& settings, SealRequest& request) {
  // --at is needed in both modes. With --across, --page is not read at all. The width starts from
  // the settings and --seal-width overrides it. The first problem found is returned as the usage
  // message.
  request.across = c.args.Has("--across");
  request.sealWidthMm = settings.widthMm;
  const auto page = c.args.Value("--page");
  const auto at = c.args.Value("--at");
  if (!at || !ParsePosition(*at, request.xMm, request.yMm)) return "--at 须为 X,Y（毫米）";
  if (!request.across) {
    if (!page) return "pdf seal 需要 --page N";
    try {
      request.page = std::stoi(*page);
    } catch (const std::exception&) {
      return "--page 须为页码";
    }
  }
  if (auto width = c.args.Value("--seal-width")) {
    try {
      request.sealWidthMm = std::stod(*width);
    } catch (const std::exception&) {
      return "--seal-width 须为毫米数";
    }
  }
  return {};
}

// The signer: a key from PEM files (--key, --cert), else the certificate key.
struct ChosenSigner {
  KeyFiles files;
  std::unique_ptr<PadesPdfSigner> fileSigner;
  std::unique_ptr<KeyPdfSigner> keySigner;
  // ChooseSigner sets exactly one of the two signers, so this returns the PEM-file signer when
  // --key was given, else the device signer.
  PdfSigner& Signer() { return fileSigner ? static_cast<PdfSigner&>(*fileSigner) : *keySigner; }
  // What the seal picture is chosen from.
  SealingKey Key() {
    if (keySigner) return keySigner->Key();
    // With PEM files, the first certificate goes in as base64 and the other two fields start
    // empty. chainBase64 then gets the certificates from the second onward, in file order.
    SealingKey key{CertToBase64(files.certificates[0].get()), {}, {}};
    for (std::size_t i = 1; i < files.certificates.size(); ++i)
      key.chainBase64.push_back(CertToBase64(files.certificates[i].get()));
    return key;
  }
};

// PEM files take precedence over the device. The --cert value is dereferenced because CmdPdfSeal
// has already required --key and --cert together. PadesPdfSigner gets raw pointers to the key and
// certificates, so these stay owned by files in the same ChosenSigner. A null device from
// PrepareKey gives nothing, and CmdPdfSeal exits 1.
std::optional<ChosenSigner> ChooseSigner(CliContext& c) {
  ChosenSigner chosen;
  if (c.args.Has("--key")) {
    chosen.files = ReadKeyFiles(AbsolutePathArg(*c.args.Value("--key")), AbsolutePathArg(*c.args.Value("--cert")));
    std::vector<X509*> chain;
    for (std::size_t i = 1; i < chosen.files.certificates.size(); ++i)
      chain.push_back(chosen.files.certificates[i].get());
    chosen.fileSigner =
        std::make_unique<PadesPdfSigner>(chosen.files.key.get(), chosen.files.certificates[0].get(), chain);
    return chosen;
  }
  CertDevice* device = PrepareKey(c);
  if (!device) return std::nullopt;
  chosen.keySigner = std::make_unique<KeyPdfSigner>(*device, c.ui);
  return chosen;
}

int CmdPdfSeal(CliContext& c) {
  if (c.args.positionals.empty() || c.args.positionals.size() > 2)
    return PdfUsage("pdf seal 需要一个文件（投标书另加节点路径）");
  const fs::path file = AbsolutePathArg(c.args.positionals[0]);
  const bool bidFile = IsBidFile(file);
  // A bid needs the file plus a node path (two positionals), and a PDF takes only the file; a
  // mismatch either way is a usage error.
  if (bidFile != (c.args.positionals.size() == 2))
    return PdfUsage(bidFile ? "投标书须给出 PDF 文件节点的路径（NODE-PATH）" : "PDF 文件不接受节点路径");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return PdfUsage("找不到文件：" + PathToUtf8(file));

  const SealSettings settings = ReadSealSettings(*c.app.Settings, c.app.AppDir);
  SealRequest request;
  if (const std::string problem = ReadSealRequest(c, settings, request); !problem.empty()) return PdfUsage(problem);

  // Checked before ChooseSigner, which dereferences the --cert value whenever --key is present.
  if (c.args.Has("--key") != c.args.Has("--cert")) return PdfUsage("--key 与 --cert 须同时给出");
  std::optional<ChosenSigner> chosen = ChooseSigner(c);
  if (!chosen) return 1;
  const std::optional<fs::path> output =
      c.args.Value("-o") ? std::optional(AbsolutePathArg(*c.args.Value("-o"))) : std::nullopt;
  try {
    if (!bidFile) {
      // --seal-image is read as raw bytes; otherwise ChooseSealPicture picks from the signer's key
      // and the settings.
      request.sealPng = c.args.Value("--seal-image") ? ReadWholeFile(AbsolutePathArg(*c.args.Value("--seal-image")))
                                                     : ChooseSealPicture(chosen->Key(), settings);
      const fs::path target = output.value_or(file);
      SealPdf(file, target, request, chosen->Signer(), c.control);
      std::cout << PathToUtf8(target) << "\n";
      return 0;
    }
    BidSession bid = NewSession(c);
    if (!OpenBidArg(c, bid)) return 1;
    ContentNode* node = bid.Tree() ? FindNodeByPath(*bid.Tree(), c.args.positionals[1]) : nullptr;
    if (!node || !node->IsFile) {
      c.ui.ShowMsgBox("找不到文件节点：" + c.args.positionals[1], "提示", ErrorFlags());
      return 1;
    }
    request.sealPng = c.args.Value("--seal-image") ? ReadWholeFile(AbsolutePathArg(*c.args.Value("--seal-image")))
                                                   : ChooseSealPicture(chosen->Key(), settings);
    // The bid is saved only after SealBidPdf succeeds, so a failed seal leaves the bid file
    // unwritten.
    if (!SealBidPdf(bid, node->element, request, chosen->Signer(), c.ui, c.control)) return 1;
    if (!SaveBid(c, bid, output.value_or(fs::path()))) return 1;
    std::cout << PathToUtf8(output.value_or(bid.FTBSFile())) << "\n";
    return 0;
  } catch (const KeyFailedError&) {
    return 1;  // the key's own message was shown
  }
}

// The PDF a signatures listing reads: the file itself, or a PDF node of a bid.
std::optional<fs::path> PdfToRead(CliContext& c, BidSession& bid) {
  const fs::path file = AbsolutePathArg(c.args.positionals[0]);
  if (!IsBidFile(file)) return file;
  if (!OpenBidArg(c, bid)) return std::nullopt;
  ContentNode* node = bid.Tree() ? FindNodeByPath(*bid.Tree(), c.args.positionals[1]) : nullptr;
  // The node's file is linked in before its path is asked. A missing node, a non-file node and no
  // linked file all give the same message and nothing; a failed OpenBidArg returns nothing without
  // a message of its own here.
  if (node && node->IsFile) bid.EnsureLinkedFiles({node->element}, c.control);
  auto linked = node && node->IsFile ? bid.LinkedFile(node->element) : std::nullopt;
  if (!linked) c.ui.ShowMsgBox("找不到文件节点：" + c.args.positionals[1], "提示", ErrorFlags());
  return linked;
}

int CmdPdfSignatures(CliContext& c) {
  if (c.args.positionals.empty() || c.args.positionals.size() > 2) return PdfUsage("pdf signatures 需要一个 PDF 文件");
  const bool bidFile = IsBidFile(AbsolutePathArg(c.args.positionals[0]));
  if (bidFile != (c.args.positionals.size() == 2))
    return PdfUsage(bidFile ? "投标书须给出 PDF 文件节点的路径（NODE-PATH）" : "PDF 文件不接受节点路径");
  BidSession bid = NewSession(c);
  const std::optional<fs::path> pdf = PdfToRead(c, bid);
  if (!pdf) return 1;
  const fs::path file = *pdf;
  std::error_code ec;
  // The existence check applies to the PDF actually read, which for a bid is the node's linked
  // file.
  if (!fs::is_regular_file(file, ec)) return PdfUsage("找不到文件：" + PathToUtf8(file));
  // The authorities given, else those the program trusts (CAINFO/TrustedCAFile).
  TrustedCertificates trusted;
  if (auto ca = c.args.Value("--trusted")) trusted = TrustedCertificates::FromPemFile(AbsolutePathArg(*ca));
  else if (const fs::path ca = ReadCertDeviceSettings(*c.app.Settings, c.app.AppDir).trustedCAFile; !ca.empty())
    trusted = TrustedCertificates::FromPemFile(ca);

  const std::vector<PdfSignatureInfo> rows = ReadPdfSignatures(file, trusted);
  if (rows.empty()) std::cerr << "文件中没有签名。\n";
  bool allGood = true;
  for (const PdfSignatureInfo& row : rows) {
    const PdfSignatureState state = row.State();
    // Only Valid and ValidNotChecked keep the exit code at 0. A file without signatures also exits
    // 0, since allGood starts true and only the stderr note is printed.
    allGood = allGood && (state == PdfSignatureState::Valid || state == PdfSignatureState::ValidNotChecked);
    std::string signer = row.signerName;
    // The organisation is appended in brackets only when present and different: signer "A" with
    // organisation "B" prints "A（B）".
    if (!row.organisation.empty() && row.organisation != row.signerName) signer += "（" + row.organisation + "）";
    std::cout << row.index << "\t" << signer << "\t" << row.signingTime << "\t"
              << (row.page > 0 ? "第 " + std::to_string(row.page) + " 页" : "无页面") << "\t"
              << PdfSignatureStateText(row) << "\t" << (row.coversWholeFile ? "覆盖整个文件" : "未覆盖整个文件")
              << "\n";
  }
  return allGood ? 0 : 1;
}

// The file as it was when signature N was made: the bytes up to the end of its signed range.
int CmdPdfSignedVersion(CliContext& c) {
  const auto out = c.args.Value("-o");
  if (c.args.positionals.size() != 2 || !out) return PdfUsage("pdf signed-version 需要 PDF 文件、签名序号和 -o OUT");
  const fs::path file = AbsolutePathArg(c.args.positionals[0]);
  const std::string& number = c.args.positionals[1];
  // Only digits, at most six of them, so stoul below cannot throw or overflow. "0" passes here and
  // is refused once the signatures are read.
  if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
    return PdfUsage("签名序号须是正整数：" + number);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return PdfUsage("找不到文件：" + PathToUtf8(file));
  const std::vector<PdfSignatureInfo> rows = ReadPdfSignatures(file);
  const std::size_t index = std::stoul(number);
  // The number is 1-based: "2" selects rows[1]. A signedLength of 0 is reported as an unreadable
  // signed range.
  if (index == 0 || index > rows.size() || rows[index - 1].signedLength == 0) {
    c.ui.ShowMsgBox(index == 0 || index > rows.size() ? "文件中没有第 " + number + " 个签名。"
                                                      : "第 " + number + " 个签名的签名范围无法读取。",
                    "提示", ErrorFlags());
    return 1;
  }
  const fs::path target = AbsolutePathArg(*out);
  // Copies the first signedLength bytes of the file, the revision that signature covered, to the
  // target.
  WriteFilePrefix(file, rows[index - 1].signedLength, target);
  std::cout << PathToUtf8(target) << "\n";
  return 0;
}

}  // namespace

int CmdPdf(CliContext& c) {
  // An empty subcommand prints only the usage text, with exit code 2.
  const std::string sub = c.args.positionals.empty() ? "" : c.args.positionals[0];
  // The subcommand's own arguments begin with its file, as the bid commands' do.
  if (!c.args.positionals.empty()) c.args.positionals.erase(c.args.positionals.begin());
  if (sub == "seal") return CmdPdfSeal(c);
  if (sub == "signatures") return CmdPdfSignatures(c);
  if (sub == "signed-version") return CmdPdfSignedVersion(c);
  return PdfUsage(sub.empty() ? "" : "未知的子命令：" + sub);
}

const char* PdfUsageText() { return kPdfUsage; }

}  // namespace tbm
