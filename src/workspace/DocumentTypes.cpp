/*
 * Maps file extensions to their index in one fixed table and back, comparing extensions without
 * regard to case, and tells which indexes are formal bids.
 */
#include "workspace/DocumentTypes.h"

#include <array>

#include "core/CommUtil.h"

namespace tbm {

namespace {
constexpr std::array<const char*, 16> kExtensions = {
    "",     ".zbt", ".zbz", ".zbs", ".tz",   ".tzs",     ".ba",     ".tbt",
    ".tbz", ".tbs", ".jjb", ".jsb", ".stbs", ".stbswjm", ".tbswjm", ".zgs",
};
}

int FileTypeOfExt(std::string_view ext) {
  std::string lower = ToLowerAscii(std::string(ext));
  if (lower.empty()) return kTypeUnknown;
  // Slot 0 is the empty entry of kTypeUnknown, so the search starts at 1 and the index found
  // equals the enum value: ".TBS" lowers to ".tbs", found at 9, kTypeTbs.
  for (size_t i = 1; i < kExtensions.size(); ++i)
    if (lower == kExtensions[i]) return static_cast<int>(i);
  return kTypeUnknown;
}

std::string ExtOfFileType(int type) {
  if (type <= 0 || type >= static_cast<int>(kExtensions.size())) return {};
  return kExtensions[type];
}

bool IsFormalBidType(int type) { return type == kTypeTbs || type == kTypeZgs || type == kTypeTbswjm; }

}  // namespace tbm
