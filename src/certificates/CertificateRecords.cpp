#include "certificates/CertificateRecords.h"

#include <cstdlib>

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
  return *end == '\0' ? static_cast<int>(value) : 0;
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
    if (record.attribute("SZZSLX")) {
      static const char* kIdentities[] = {"", "招标人", "备案方", "投标人"};
      const int who = AsInteger(Attr(record, "SFLX"));
      identity = who >= 1 && who <= 3 ? kIdentities[who] : "";
      const std::string identityLine = "证书身份类型：" + (identity.empty() ? std::string("未知") : identity) + " ";
      const int kind = AsInteger(Attr(record, "ZSLX"));
      const std::string kindLine =
          std::string("证书类型：") + (kind == 1 ? "签名证书" : kind == 2 ? "加密证书" : "未知") + " ";
      text = identityLine + "\r\n" + kindLine + "\r\n\r\n" + Attr(record, "ZSNR");
    } else {
      text = "\r\n\r\n" + Attr(record, "QMZSBASE64");
    }
    tabs.push_back({"ts" + std::to_string(i), "证书" + std::to_string(i + 1) + " - " + identity, text});
    ++i;
  }
  return tabs;
}

}  // namespace tbm
