#include "cli/PdfCommands.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "certificates/PadesSignature.h"
#include "certificates/SealPicture.h"
#include "core/Paths.h"
#include "viewers/PdfFile.h"
#include "viewers/PdfSealer.h"
#include "viewers/PdfSignatures.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPdfUsage = R"(用法: tbm-cli pdf SUBCOMMAND ...

  seal FILE.pdf --page N --at X,Y [--across] [-o OUT] --key KEY.pem --cert CERT.pem
       [--seal-image SEAL.png] [--seal-width MM]
        在 PDF 文件上加盖电子印章（PDF 数字签名，以增量更新追加到文件末尾）。
        X,Y 为从页面左上角到印章中心的毫米数；--across 加盖骑缝章（每页右边缘一片，
        只用 Y）。-o 写到 OUT，否则改写 FILE。KEY.pem 为私钥，CERT.pem 第一张为签名证书、
        其后为证书链。未给 --seal-image 时按证书的单位名称绘制圆形印章；默认宽 42 毫米。
  signatures FILE [--trusted CA.pem]
        每个签名一行：序号、签名人（单位）、签名时间、页码、状态、是否覆盖整个文件。
        给出 --trusted 时按其中的证书验证签名证书，否则不验证证书。
        有无效、被修改或证书不受信任的签名时退出码非零。
)";

int PdfUsage(const std::string& problem) {
  if (!problem.empty()) std::cerr << problem << "\n\n";
  std::cerr << kPdfUsage;
  return 2;
}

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

KeyFiles ReadKeyFiles(const fs::path& keyFile, const fs::path& certFile) {
  KeyFiles files;
  const std::string keyPem = ReadWholeFile(keyFile), certPem = ReadWholeFile(certFile);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), BIO_free);
  files.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr));
  if (!files.key) throw TbmError("无法读取私钥文件（须为未加密的 PEM）：" + PathToUtf8(keyFile));
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())), BIO_free);
  while (X509* cert = PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr)) files.certificates.emplace_back(cert);
  ERR_clear_error();
  if (files.certificates.empty()) throw TbmError("证书文件中没有证书：" + PathToUtf8(certFile));
  if (X509_check_private_key(files.certificates[0].get(), files.key.get()) != 1) {
    ERR_clear_error();
    throw TbmError("私钥与签名证书不符。");
  }
  return files;
}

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

// The picture given with --seal-image, else the round seal drawn from the certificate's
// organisation (O, else its holder's name).
std::string SealImageFor(CliContext& c, X509* cert) {
  if (auto image = c.args.Value("--seal-image")) return ReadWholeFile(AbsolutePathArg(*image));
  std::string organisation = CertificateOrganisation(cert);
  if (organisation.empty() || organisation == CertificateCommonName(cert)) organisation = CertificateCommonName(cert);
  return DrawSealPicture(organisation, "电子签章");
}

int CmdPdfSeal(CliContext& c) {
  if (c.args.positionals.size() != 2) return PdfUsage("pdf seal 需要一个 PDF 文件");
  const fs::path file = AbsolutePathArg(c.args.positionals[1]);
  // A .tbz bid (a NODE-PATH naming its PDF, the bid saved afterwards) and the certificate key
  // (--token, --pin-file) are the window's road; here a plain PDF with a key from files.
  if (c.args.Has("--token") || !c.args.Has("--key") || !c.args.Has("--cert"))
    return PdfUsage("pdf seal 目前需要 --key 与 --cert（私钥与证书的 PEM 文件）");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return PdfUsage("找不到文件：" + PathToUtf8(file));

  SealRequest request;
  request.across = c.args.Has("--across");
  const auto page = c.args.Value("--page");
  const auto at = c.args.Value("--at");
  if (!at || !ParsePosition(*at, request.xMm, request.yMm)) return PdfUsage("--at 须为 X,Y（毫米）");
  if (!request.across) {
    if (!page) return PdfUsage("pdf seal 需要 --page N");
    try {
      request.page = std::stoi(*page);
    } catch (const std::exception&) {
      return PdfUsage("--page 须为页码");
    }
  }
  if (auto width = c.args.Value("--seal-width")) {
    try {
      request.sealWidthMm = std::stod(*width);
    } catch (const std::exception&) {
      return PdfUsage("--seal-width 须为毫米数");
    }
  }

  KeyFiles keys = ReadKeyFiles(AbsolutePathArg(*c.args.Value("--key")), AbsolutePathArg(*c.args.Value("--cert")));
  std::vector<X509*> chain;
  for (std::size_t i = 1; i < keys.certificates.size(); ++i) chain.push_back(keys.certificates[i].get());
  PadesPdfSigner signer(keys.key.get(), keys.certificates[0].get(), chain);
  request.sealPng = SealImageFor(c, keys.certificates[0].get());

  const fs::path target = c.args.Value("-o") ? AbsolutePathArg(*c.args.Value("-o")) : file;
  SealPdf(file, target, request, signer, c.control);
  std::cout << PathToUtf8(target) << "\n";
  return 0;
}

int CmdPdfSignatures(CliContext& c) {
  if (c.args.positionals.size() != 2) return PdfUsage("pdf signatures 需要一个 PDF 文件");
  const fs::path file = AbsolutePathArg(c.args.positionals[1]);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return PdfUsage("找不到文件：" + PathToUtf8(file));
  TrustedCertificates trusted;
  if (auto ca = c.args.Value("--trusted")) trusted = TrustedCertificates::FromPemFile(AbsolutePathArg(*ca));

  const std::vector<PdfSignatureInfo> rows = ReadPdfSignatures(file, trusted);
  if (rows.empty()) std::cerr << "文件中没有签名。\n";
  bool allGood = true;
  for (const PdfSignatureInfo& row : rows) {
    const PdfSignatureState state = row.State();
    allGood = allGood && (state == PdfSignatureState::Valid || state == PdfSignatureState::ValidNotChecked);
    std::string signer = row.signerName;
    if (!row.organisation.empty() && row.organisation != row.signerName) signer += "（" + row.organisation + "）";
    std::cout << row.index << "\t" << signer << "\t" << row.signingTime << "\t"
              << (row.page > 0 ? "第 " + std::to_string(row.page) + " 页" : "无页面") << "\t" << PdfSignatureStateText(state)
              << "\t" << (row.coversWholeFile ? "覆盖整个文件" : "未覆盖整个文件") << "\n";
  }
  return allGood ? 0 : 1;
}

}  // namespace

int CmdPdf(CliContext& c) {
  const std::string sub = c.args.positionals.empty() ? "" : c.args.positionals[0];
  if (sub == "seal") return CmdPdfSeal(c);
  if (sub == "signatures") return CmdPdfSignatures(c);
  return PdfUsage(sub.empty() ? "" : "未知的子命令：" + sub);
}

}  // namespace tbm
