/*
 * Edits the priced lines of two inspection tables kept in one XML document, and keeps each group's
 * and each table's total (HJ) equal to the sum of its children. Load reads the file and builds a
 * row tree per table that points into the document; each row gets a path such as "JC1/2/1", and
 * missing HJ and DJ attributes are filled with "0.0". Only elements whose name ends in "XX" (any
 * case) are editable, and only in the unit-price and total columns. An edit first computes every
 * total it changes with TotalsAfter and stores them only if all are finite, stamping the table
 * with the clock's time. Save writes the whole document and stamps the root.
 */
#include "editors/InspectionList.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/UserInterface.h"
#include "editors/NumberForm.h"

namespace tbm {

namespace {

// What typed text that is no number counts as: negative, so it is refused like one.
constexpr double kNoNumber = -99.99;
// The text a missing total or unit price is given on loading.
constexpr const char* kDefaultAmount = "0.0";

constexpr const char* kPriceMessage = "请输入正确的单价！";
constexpr const char* kTotalMessage = "请输入正确的合价！";
constexpr const char* kInternalFault = "程序内部错误，请关闭后再打开！";

// Indexed by the InspectionTable value through LayoutOf. Each entry holds the table element name,
// the path code, a title, the column captions and the attribute read for each column.
const InspectionTableLayout kLayouts[2] = {
    {"JC1QDBJB",
     "JC1",
     "检测信息",
     {"序号", "名称", "设计数量", "检测数量", "检测频率(%)", "单价（元）", "合价（元）", "备注"},
     {"XH", "JC1MC", "SJSL", "JC1SL", "JC1PL", "DJ", "HJ", "BZ"},
     kColThird},
    {"JC2QDBJB",
     "JC2",
     "监测信息",
     {"序号", "名称", "单位", "数量", "观测次数", "单价（元）", "合价（元）", "备注"},
     {"XH", "JC2MC", "DW", "SL", "GCCS", "DJ", "HJ", "BZ"},
     kColQuantity},
};

// The column must already be in range; CellText checks this before calling.
const char* Attribute(InspectionTable table, int column) { return LayoutOf(table).attributes[column]; }

// Text that does not parse becomes kNoNumber, which callers refuse as negative.
double TypedNumber(const std::string& typed) { return ParseDecimal(typed).value_or(kNoNumber); }

// A total as it will be stored once the edit is accepted.
struct PendingTotal {
  XmlNode element;
  std::string text;
};

// The total a child holds: the pending one when the edit changes it, else the stored one.
std::string TotalText(XmlNode child, const std::vector<PendingTotal>& pending) {
  for (const PendingTotal& total : pending)
    if (total.element == child) return total.text;
  return Attr(child, "HJ");
}

// The sum of the children's totals; a missing or unreadable one counts as 0.
double SumOfChildTotals(XmlNode element, const std::vector<PendingTotal>& pending) {
  double sum = 0;
  // Only element children are summed, and a child whose HJ does not parse adds 0.
  for (XmlNode child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) sum += ParseDecimal(TotalText(child, pending)).value_or(0);
  return sum;
}

// The totals an edit of a line's total leaves, from the line up to the table: each group on
// the way sums its children as they will be stored, so every addend carries the rounding of
// the number form; priced lines on the way keep their own total. Nothing when any of them is
// no finite number: a file never holds an infinite or undefined amount.
std::optional<std::vector<PendingTotal>> TotalsAfter(const InspectionRow& line, double lineTotal, XmlNode table) {
  if (!std::isfinite(lineTotal)) return std::nullopt;
  // The order matters: the line's new text goes in first, and each group above then reads the
  // pending text of the level below. For example, a line set to 10 beside a sibling holding 5
  // makes its group 15, and the table then sums the group's pending 15 with its other children.
  std::vector<PendingTotal> totals{{line.element, NumberForm(lineTotal)}};
  const auto addSumOf = [&totals](XmlNode element) {
    const double sum = SumOfChildTotals(element, totals);
    if (!std::isfinite(sum)) return false;
    totals.push_back({element, NumberForm(sum)});
    return true;
  };
  // Priced ancestors keep their own total and are not replaced by a sum, but the walk continues
  // past them to the groups above.
  for (const InspectionRow* above = line.parent; above; above = above->parent)
    if (!above->priced && !addSumOf(above->element)) return std::nullopt;
  // The table element is always summed last, even when the line is its direct child.
  if (!addSumOf(table)) return std::nullopt;
  return totals;
}

// Runs only after TotalsAfter succeeded, so all totals change together. It also stamps the table's
// TBRQ.
void StoreTotals(const std::vector<PendingTotal>& totals, XmlNode table, const std::string& now) {
  for (const PendingTotal& total : totals) SetAttr(total.element, "HJ", total.text);
  SetAttr(table, "TBRQ", now);
}

// Pre-order: each row is followed by all its descendants.
void CollectRows(const std::vector<std::unique_ptr<InspectionRow>>& rows, std::vector<InspectionRow*>& out) {
  for (const auto& row : rows) {
    out.push_back(row.get());
    CollectRows(row->children, out);
  }
}

}  // namespace

const InspectionTableLayout& LayoutOf(InspectionTable table) { return kLayouts[static_cast<int>(table)]; }

// Names shorter than two characters are never priced.
bool IsPricedLineName(const std::string& elementName) {
  return elementName.size() >= 2 && ToUpperAscii(elementName.substr(elementName.size() - 2)) == "XX";
}

std::string ListDateTimeText(std::chrono::system_clock::time_point when) {
  const std::tm t = LocalTimeOf(std::chrono::system_clock::to_time_t(when));
  char text[64];
  // Local time, written with a trailing Z.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

InspectionList::InspectionList(Clock clock) : clock_(std::move(clock)) {}

bool InspectionList::Load(const std::filesystem::path& file, bool readOnly, UserInterface& ui) {
  file_ = file;
  readOnly_ = readOnly;
  modified_ = false;
  // Old rows are dropped, so InspectionRow pointers from an earlier Load are no longer valid.
  for (auto& rows : rows_) rows.clear();
  doc_ = NewXmlDoc("QVRDZPBBJGL");
  // On failure doc_ holds the new document and every table has no rows.
  if (!LoadXmlDoc(*doc_, file, true, &ui)) return false;
  for (InspectionTable table : kInspectionTables)
    if (XmlNode element = TableElement(table))
      BuildRows(table, element, nullptr, rows_[static_cast<int>(table)], LayoutOf(table).code);
  return true;
}

void InspectionList::BuildRows(InspectionTable table, XmlNode parentElement, InspectionRow* parentRow,
                               std::vector<std::unique_ptr<InspectionRow>>& rows, const std::string& pathPrefix) {
  int position = 0;
  for (XmlNode element = parentElement.first_child(); element; element = element.next_sibling()) {
    if (element.type() != pugi::node_element) continue;
    auto row = std::make_unique<InspectionRow>();
    row->element = element;
    row->table = table;
    row->priced = IsPricedLineName(element.name());
    // Positions count element children only, from 1: the second child of the first line in table
    // JC1 gets "JC1/1/2".
    row->path = pathPrefix + "/" + std::to_string(++position);
    row->parent = parentRow;
    // These defaults change the in-memory document without setting modified_.
    if (Attr(element, "HJ").empty()) SetAttr(element, "HJ", kDefaultAmount);
    if (row->priced && Attr(element, "DJ").empty()) SetAttr(element, "DJ", kDefaultAmount);
    BuildRows(table, element, row.get(), row->children, row->path);
    rows.push_back(std::move(row));
  }
}

XmlNode InspectionList::TableElement(InspectionTable table) const {
  return doc_ ? RootOf(*doc_).child(LayoutOf(table).element) : XmlNode();
}

const std::vector<std::unique_ptr<InspectionRow>>& InspectionList::Rows(InspectionTable table) const {
  return rows_[static_cast<int>(table)];
}

std::string InspectionList::TableTotal(InspectionTable table) const { return Attr(TableElement(table), "HJ"); }
std::string InspectionList::TableDate(InspectionTable table) const { return Attr(TableElement(table), "TBRQ"); }

std::string InspectionList::CellText(const InspectionRow& row, int column) const {
  if (column < 0 || column >= kInspectionColumnCount) return {};
  return Attr(row.element, Attribute(row.table, column));
}

bool InspectionList::CanEdit(const InspectionRow& row, int column) const {
  // A read-only list refuses every edit.
  return !readOnly_ && row.priced && (column == kColUnitPrice || column == kColTotal);
}

bool InspectionList::QuantityIsNoNumber(const InspectionRow& row) const {
  if (!row.priced) return false;
  const pugi::xml_attribute quantity = row.element.attribute(Attribute(row.table, kColQuantity));
  // True only when the attribute exists and does not parse; a missing quantity is not marked.
  return quantity && !ParseDecimal(quantity.value());
}

bool InspectionList::ValidRow(const InspectionRow* row, UserInterface& ui) const {
  // Also refused when the row exists but points to a null element.
  if (row && row->element) return true;
  ui.ShowMsgBox(kInternalFault, "提示", InfoFlags());
  return false;
}

EditOutcome InspectionList::Edit(InspectionRow* row, int column, const std::string& typed, UserInterface& ui) {
  if (column == kColUnitPrice) return SetUnitPrice(row, typed, ui);
  if (column == kColTotal) return SetLineTotal(row, typed, ui);
  return EditOutcome::Unchanged;
}

EditOutcome InspectionList::SetUnitPrice(InspectionRow* row, const std::string& typed, UserInterface& ui) {
  if (!ValidRow(row, ui)) return EditOutcome::Refused;
  // Cells that cannot be edited are left alone without a message.
  if (!CanEdit(*row, kColUnitPrice)) return EditOutcome::Unchanged;
  const std::string text = TrimAscii(typed);
  const double price = TypedNumber(text);
  // Negative and unparsable input both stop here, because unparsable text becomes kNoNumber.
  if (price < 0) {
    ui.ShowMsgBox(kPriceMessage, "提示", InfoFlags());
    return EditOutcome::Refused;
  }
  XmlNode line = row->element;
  if (!line.attribute("DJ")) SetAttr(line, "DJ", NumberForm(0));
  // Compares text, so typing "5" against a stored "5.00" counts as a change.
  if (text == Attr(line, "DJ")) return EditOutcome::Unchanged;

  const char* quantityName = Attribute(row->table, kColQuantity);
  // A quantity that is no number gives no amount; the grid marks it so the bidder sees why.
  // A missing one is created as 0 once the price is accepted.
  const double quantity = ParseDecimal(Attr(line, quantityName)).value_or(0);
  const XmlNode table = TableElement(row->table);
  // A product that overflows to infinity is refused by TotalsAfter.
  const auto totals = TotalsAfter(*row, price * quantity, table);
  if (!totals) {
    ui.ShowMsgBox(kPriceMessage, "提示", InfoFlags());
    return EditOutcome::Refused;
  }
  SetAttr(line, "DJ", NumberForm(price));
  // A missing quantity is created only after the totals are accepted.
  if (!line.attribute(quantityName)) SetAttr(line, quantityName, NumberForm(0));
  StoreTotals(*totals, table, Now());
  modified_ = true;
  return EditOutcome::Changed;
}

EditOutcome InspectionList::SetLineTotal(InspectionRow* row, const std::string& typed, UserInterface& ui) {
  if (!ValidRow(row, ui)) return EditOutcome::Refused;
  if (!CanEdit(*row, kColTotal)) return EditOutcome::Unchanged;
  const std::string text = TrimAscii(typed);
  // The comparison happens before parsing, so retyping the stored text changes nothing.
  if (text == Attr(row->element, "HJ")) return EditOutcome::Unchanged;
  const double total = TypedNumber(text);
  const XmlNode table = TableElement(row->table);
  // Negative or unparsable text skips TotalsAfter. Setting a line's total leaves its unit price as
  // it was.
  const auto totals = total < 0 ? std::nullopt : TotalsAfter(*row, total, table);
  if (!totals) {
    ui.ShowMsgBox(kTotalMessage, "提示", InfoFlags());
    return EditOutcome::Refused;
  }
  StoreTotals(*totals, table, Now());
  modified_ = true;
  return EditOutcome::Changed;
}

void InspectionList::Save() {
  if (!doc_) return;
  XmlNode root = RootOf(*doc_);
  // Remembers whether the root had a stamp, so a failed write can restore the old value or remove
  // the attribute again.
  const bool hadStamp = static_cast<bool>(root.attribute("TBRQ"));
  const std::string previousStamp = Attr(root, "TBRQ");
  SetAttr(root, "TBRQ", Now());
  try {
    SaveXmlDoc(*doc_, file_);
  } catch (const XmlError&) {
    if (hadStamp) SetAttr(root, "TBRQ", previousStamp);
    else root.remove_attribute("TBRQ");
    // Rethrown for the caller; modified_ stays true, so the changes still count as unsaved.
    throw;
  }
  modified_ = false;
}

// Wraps the throwing Save and turns an XmlError into an error message and false.
bool InspectionList::Save(UserInterface& ui) {
  try {
    Save();
    return true;
  } catch (const XmlError& error) {
    ui.ShowMsgBox(error.what(), "保存失败", ErrorFlags());
    return false;
  }
}

// Searches both tables in pre-order; paths start with the table code, so each path is found in its
// own table.
InspectionRow* InspectionList::FindRow(const std::string& path) {
  for (InspectionTable table : kInspectionTables)
    for (InspectionRow* row : AllRows(table))
      if (row->path == path) return row;
  return nullptr;
}

std::vector<InspectionRow*> InspectionList::AllRows(InspectionTable table) const {
  std::vector<InspectionRow*> rows;
  CollectRows(Rows(table), rows);
  return rows;
}

// The clock passed to the constructor decides every stamp.
std::string InspectionList::Now() const { return ListDateTimeText(clock_()); }

}  // namespace tbm
