#pragma once
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/XmlUtil.h"

namespace tbm {

class UserInterface;

// The two tables of an inspection list: inspection (检测信息, JC1QDBJB) and monitoring
// (监测信息, JC2QDBJB).
enum class InspectionTable { Inspection = 0, Monitoring = 1 };
inline constexpr std::array<InspectionTable, 2> kInspectionTables{InspectionTable::Inspection,
                                                                  InspectionTable::Monitoring};

// Columns of both grids, by position.
enum InspectionColumn {
  kColNumber = 0,     // 序号 XH
  kColName = 1,       // 名称
  kColThird = 2,      // 设计数量 SJSL / 单位 DW
  kColQuantity = 3,   // 检测数量 JC1SL / 数量 SL
  kColFifth = 4,      // 检测频率(%) JC1PL / 观测次数 GCCS
  kColUnitPrice = 5,  // 单价（元） DJ
  kColTotal = 6,      // 合价（元） HJ
  kColRemark = 7,     // 备注 BZ
  kInspectionColumnCount = 8
};

// What a table is called and which attribute each column shows.
struct InspectionTableLayout {
  const char* element;  // JC1QDBJB
  const char* code;     // JC1, the first step of a row path
  const char* caption;  // 检测信息
  std::array<const char*, kInspectionColumnCount> headers;
  std::array<const char*, kInspectionColumnCount> attributes;
  int firstRightAligned;  // columns from here to kColTotal are right-aligned
};
const InspectionTableLayout& LayoutOf(InspectionTable table);

// One grid row: an element below a table, nested like the elements. A row whose element name
// ends in "XX" (in any case) is a priced line; any other row is a group.
struct InspectionRow {
  XmlNode element;
  InspectionTable table = InspectionTable::Inspection;
  bool priced = false;
  std::string path;  // "JC1/2/1": the table, then 1-based positions among sibling elements
  InspectionRow* parent = nullptr;
  std::vector<std::unique_ptr<InspectionRow>> children;
};

// How an edit of a price cell ended.
enum class EditOutcome {
  Unchanged,  // the same text again, or a cell that cannot be edited
  Refused,    // told the person why; nothing changed
  Changed,    // stored; the totals above were recalculated
};

// The inspection list quotation (检（监）测清单及报价): the tender lists inspection and
// monitoring items with their quantities, the bidder enters unit prices, line and group
// totals follow. The list is edited in memory and written to its file by Save.
class InspectionList {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  explicit InspectionList(Clock clock = std::chrono::system_clock::now);

  // Loads the file (messages of LoadXmlDoc on failure: the tables are then empty) and gives
  // every row with an empty HJ, and every priced line with an empty DJ, the text "0.0". The
  // defaults reach the file at the next save; they do not count as a change.
  bool Load(const std::filesystem::path& file, bool readOnly, UserInterface& ui);

  const std::filesystem::path& File() const { return file_; }
  bool ReadOnly() const { return readOnly_; }
  bool Modified() const { return modified_; }

  bool HasTable(InspectionTable table) const { return static_cast<bool>(TableElement(table)); }
  const std::vector<std::unique_ptr<InspectionRow>>& Rows(InspectionTable table) const;
  // The table's HJ and TBRQ as stored, for the boxes above the grid.
  std::string TableTotal(InspectionTable table) const;
  std::string TableDate(InspectionTable table) const;

  // The text a cell shows: the attribute as stored.
  std::string CellText(const InspectionRow& row, int column) const;
  // Only the unit price and the line total of priced lines, and only when not read-only.
  bool CanEdit(const InspectionRow& row, int column) const;
  // A priced line whose quantity attribute holds a text that is no number: its line total
  // takes the quantity as 0.
  bool QuantityIsNoNumber(const InspectionRow& row) const;

  // Accepting the text typed into a cell (unit price or line total). Text that is no number
  // counts as -99.99 and is refused like a negative value. A row without its element is an
  // internal fault and told as such.
  EditOutcome Edit(InspectionRow* row, int column, const std::string& typed, UserInterface& ui);
  EditOutcome SetUnitPrice(InspectionRow* row, const std::string& typed, UserInterface& ui);
  EditOutcome SetLineTotal(InspectionRow* row, const std::string& typed, UserInterface& ui);

  // Stamps the root's TBRQ and writes the list beside its file, then moves it over the file.
  // Throws XmlError (saying why) when it cannot be written; the file, the stamp and the
  // modified flag then stay as they were.
  void Save();
  // The same, with a failure told to the person instead of thrown; true when saved.
  bool Save(UserInterface& ui);

  // A row by its path ("JC1/1/2"); null when there is none.
  InspectionRow* FindRow(const std::string& path);
  // Every row of a table in grid order (depth first).
  std::vector<InspectionRow*> AllRows(InspectionTable table) const;

 private:
  XmlNode TableElement(InspectionTable table) const;
  void BuildRows(InspectionTable table, XmlNode parentElement, InspectionRow* parentRow,
                 std::vector<std::unique_ptr<InspectionRow>>& rows, const std::string& pathPrefix);
  bool ValidRow(const InspectionRow* row, UserInterface& ui) const;
  std::string Now() const;

  Clock clock_;
  std::filesystem::path file_;
  bool readOnly_ = true;
  bool modified_ = false;
  std::unique_ptr<XmlDoc> doc_;
  std::array<std::vector<std::unique_ptr<InspectionRow>>, 2> rows_;
};

// "YYYY-MM-DDThh:mm:ssZ": the local time followed by a literal Z, as the lists store it.
std::string ListDateTimeText(std::chrono::system_clock::time_point when);

// Whether an element name marks a priced line: its last two characters, upper-cased, are "XX".
bool IsPricedLineName(const std::string& elementName);

}  // namespace tbm
