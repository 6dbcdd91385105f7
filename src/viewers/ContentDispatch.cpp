#include "viewers/ContentDispatch.h"

#include <string_view>
#include <system_error>

#include "core/CommUtil.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> ExistingLinkedFile(const BidSession& bid, XmlNode element) {
  auto file = bid.LinkedFile(element);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
  return file;
}

}  // namespace

ContentView DecideContent(const BidSession& bid, const ContentNode& node) {
  const std::string_view name = node.element.name();
  if (node.level == 0 && name == "XMXX") return {ContentKind::ProjectInfo, {}, false};
  if (name == "SGTBS") return {ContentKind::BidInformation, {}, bid.FBSType != kTypeTbt};
  if (name == "PBCS") return {ContentKind::EvaluationMethod, bid.FPbbfFile, true};
  if (name == "ZBJJCGL" || name == "TBJJCGL") {
    auto file = ExistingLinkedFile(bid, node.element);
    if (!file) return {};
    bool tender = name == "ZBJJCGL";
    // Prices typed into a formal bid could never be saved: its list is shown read-only.
    bool saveable = bid.FBSType == kTypeTbt || bid.FBSType == kTypeTbz;
    return {tender ? ContentKind::TenderInspection : ContentKind::BidInspection, *file, tender || !saveable};
  }
  if (!node.IsFile) return {};
  auto file = ExistingLinkedFile(bid, node.element);
  if (!file) return {};

  const std::string ext = ToLowerAscii(Attr(node.element, "WJKZM"));
  const bool readOnly = bid.FBSType != kTypeTbt;
  if (ext == ".pdf") return {ContentKind::Pdf, *file, readOnly};
  if (ext == ".xml") {
    bool tenderBill = name == "ZBQDWJFJ";
    bool bidderBill = name == "WJJDX" && std::string_view(node.element.parent().name()) == "GCLQD";
    if (tenderBill || bidderBill) return {ContentKind::BillOfQuantities, *file, true};
    return {};
  }
  if (ext == ".doc" || ext == ".docx") return {ContentKind::WordDocument, *file, true};
  if (ext == ".xls" || ext == ".xlsx") return {ContentKind::Spreadsheet, *file, true};
  return {};
}

}  // namespace tbm
