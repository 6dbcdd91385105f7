/*
 * Takes field values out of distinguished-name texts by plain substring search. The organisation
 * code comes from the subject only when the issuer's OU matches the accepted one, ignoring case.
 */
#include "certificates/CertFields.h"

#include "core/CommUtil.h"

namespace tbm {

std::string DnValue(std::string_view dn, std::string_view key) {
  const std::string pattern = std::string(key) + "=";
  // For example, DnValue("CN=A, OU=B", "OU") gives "B".
  const auto at = dn.find(pattern);
  if (at == std::string_view::npos) return {};
  const auto start = at + pattern.size();
  const auto comma = dn.find(',', start);
  return std::string(dn.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
}

std::string OwnerCodeFrom(std::string_view issuerDn, std::string_view subjectDn, std::string_view issuerOU) {
  if (ToUpperAscii(DnValue(issuerDn, "OU")) != ToUpperAscii(std::string(issuerOU))) return {};
  return DnValue(subjectDn, "OU");
}

}  // namespace tbm
