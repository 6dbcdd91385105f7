#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tbm {

class UserInterface;

// One tab of the certificate dialog: a record of CAInfo.xml as the person reads it.
struct CertificateRecordTab {
  std::string name;     // "ts0", "ts1", ...
  std::string caption;  // "证书1 - 投标人"
  std::string text;     // identity and kind lines, then the certificate text
};

// The records of a bid's CAInfo.xml in document order. A missing or unreadable file has been
// told and gives no tabs.
std::vector<CertificateRecordTab> LoadCertificateRecords(const std::filesystem::path& caInfoFile, UserInterface& ui);

}  // namespace tbm
