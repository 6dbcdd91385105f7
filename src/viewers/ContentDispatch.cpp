/*
 * Decides what the page area shows for a selected tree node. The helper keeps a node's linked file
 * only when it exists as a regular file. DecideContent checks the element name first, then picks a
 * viewer for file nodes by their recorded extension, with read-only set from the bid's type.
 */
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
  // The error-code overload keeps filesystem failures from throwing, so an unreadable path counts
  // as missing.
  if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
  return file;
}

}  // namespace

ContentView DecideContent(const BidSession& bid, const ContentNode& node) {
  const std::string_view name = node.element.name();
  // Only a root-level XMXX gives project info; a deeper XMXX falls through to the file checks.
  if (node.level == 0 && name == "XMXX") return {ContentKind::ProjectInfo, {}, false};
  if (name == "SGTBS") return {ContentKind::BidInformation, {}, bid.FBSType() != kTypeTbt};
  if (name == "PBCS") return {ContentKind::EvaluationMethod, bid.FPbbfFile(), true};
  if (name == "ZBJJCGL" || name == "TBJJCGL") {
    auto file = ExistingLinkedFile(bid, node.element);
    if (!file) return {};
    bool tender = name == "ZBJJCGL";
    // Prices typed into a formal bid could never be saved: its list is shown read-only.
    bool saveable = bid.FBSType() == kTypeTbt || bid.FBSType() == kTypeTbz;
    return {tender ? ContentKind::TenderInspection : ContentKind::BidInspection, *file, tender || !saveable};
  }
  if (!node.IsFile) return {};
  auto file = ExistingLinkedFile(bid, node.element);
  if (!file) return {};

  const std::string ext = ToLowerAscii(Attr(node.element, "WJKZM"));
  const bool readOnly = bid.FBSType() != kTypeTbt;
  // Every view from here on sets existingFile, even Home, so the office page lets its document go.
  auto shownAs = [&](ContentKind kind, bool ro) { return ContentView{kind, *file, ro, true}; };
  if (ext == ".pdf") return shownAs(ContentKind::Pdf, readOnly);
  if (ext == ".xml") {
    bool tenderBill = name == "ZBQDWJFJ";
    bool bidderBill = name == "WJJDX" && std::string_view(node.element.parent().name()) == "GCLQD";
    // Any other XML file falls through to Home.
    if (tenderBill || bidderBill) return shownAs(ContentKind::BillOfQuantities, true);
  }
  if (ext == ".doc" || ext == ".docx") return shownAs(ContentKind::WordDocument, true);
  if (ext == ".xls" || ext == ".xlsx") return shownAs(ContentKind::Spreadsheet, true);
  return shownAs(ContentKind::Home, readOnly);
}

}  // namespace tbm
