/*
 * Turns a bid's CAInfo.xml into dialog tabs. LoadCertificateRecords reads the root's element
 * children in order and builds a caption and a text from each one's attributes, using AsInteger,
 * HolderName and KindName to word the numeric holder and kind fields.
 */
#include "certificates/CertificateRecords.h"

#include <cstdlib>

#include "core/CertificateRecordKinds.h"
#include "core/CommUtil.h"
#include "core/XmlUtil.h"

namespace tbm {

namespace {

// Record fields hold small integers; anything that is not one counts as 0.
int AsInteger(const std::string& text) {
  std::string trimmed = TrimAscii(text);
  if (trimmed.empty()) return 0;
  char* end = nullptr;
  long value = std::strtol(trimmed.c_str(), &end, 10);
  // Anything after the digits gives 0: " 12 " trims to 12, while "12a" gives 0.
  return *end == '\0' ? static_cast<int>(value) : 0;
}

std::string HolderName(int holder) {
  switch (static_cast<CertHolder>(holder)) {
    case CertHolder::Tenderer: return "招标人";
    case CertHolder::Registrar: return "备案方";
    case CertHolder::Bidder: return "投标人";
  }
  return "";
}

std::string KindName(int kind) {
  switch (static_cast<CertKind>(kind)) {
    case CertKind::Signature: return "签名证书";
    case CertKind::Encryption: return "加密证书";
  }
  return "未知";
}

}  // namespace

std::vector<CertificateRecordTab> LoadCertificateRecords(const std::filesystem::path& caInfoFile, UserInterface& ui) {
  std::vector<CertificateRecordTab> tabs;
  auto records = NewXmlDoc("CA");
  if (!LoadXmlDoc(*records, caInfoFile, true, &ui)) return tabs;
  int i = 0;
  for (XmlNode record : RootOf(*records).children()) {
    if (record.type() != pugi::node_element) continue;
    std::string identity, text;
    // Records without SZZSLX get no identity or kind lines, only the QMZSBASE64 text, and their
    // caption ends in " - ".
    if (record.attribute("SZZSLX")) {
      identity = HolderName(AsInteger(Attr(record, kCertHolderAttr)));
      const std::string identityLine = "证书身份类型：" + (identity.empty() ? std::string("未知") : identity) + " ";
      const std::string kindLine = "证书类型：" + KindName(AsInteger(Attr(record, kCertKindAttr))) + " ";
      text = identityLine + "\r\n" + kindLine + "\r\n\r\n" + Attr(record, "ZSNR");
    } else {
      text = "\r\n\r\n" + Attr(record, "QMZSBASE64");
    }
    // i counts only element records, so names run ts0, ts1, ... while captions number from 1.
    tabs.push_back({"ts" + std::to_string(i), "证书" + std::to_string(i + 1) + " - " + identity, text});
    ++i;
  }
  return tabs;
}

}  // namespace tbm
