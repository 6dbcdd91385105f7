#pragma once
// What the bill-of-quantities viewer shows for a file of the Zhejiang province standard: the
// project tree (project, unit projects, specialty projects) and, for the selected row, the
// tables of its level, each on its own page. The file is read front to back for every
// selection, only the tables of that selection are kept, and grid rows are handed over in
// batches as they are read, so a large file can be shown while it is still being read.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Errors.h"
#include "core/Progress.h"
#include "quantities/QDStandard.h"
#include "quantities/XmlStream.h"

namespace tbm {

// The pages, in tab order.
enum class QDPageId {
  Jsxmxxb,      // 建设项目信息表
  Jsxmzbxxb,    // 建设项目招标信息表
  Jsxmtbbjxxb,  // 建设项目投标报价信息表
  Xmzjxxb,      // 造价信息表 of the project
  Rcjhzb,       // 人材机汇总表
  Dwzjxxb,      // 造价信息表 of a unit project
  Gcxmfyhzb,    // 工程项目费用汇总表
  FBFXGCLQDB,   // 分部分项工程量清单表
  JSCSXMQDB,    // 技术措施项目清单表
  ZZCSXMQDB,    // 组织措施项目清单表
  QTXMQDB,      // 其他项目清单表
};
inline constexpr int kQDPageCount = 11;

enum class QDPageKind {
  Fields,    // one read-only box per attribute
  Totals,    // the element's attributes whose names contain "合计"
  Grid,      // rows of the table's elements
  TreeGrid,  // the same, with nested rows shown as a tree
};

struct QDColumn {
  const char* caption;
  int width;  // pixels; 0 where no width is fixed
  bool alignRight;
  const char* mappedAttribute;  // the item map's attribute tried first, or nullptr
};

struct QDFieldInfo {
  const char* name;
  bool multiLine;
};

struct QDPageInfo {
  QDPageId id;
  const char* objectName;  // "tsJsxmxxb"
  const char* caption;     // the tab's caption
  const char* element;     // the element the page shows
  QDPageKind kind;
  int depth;  // the tree depth whose selection shows the page
  std::vector<QDColumn> columns;
  std::vector<QDFieldInfo> fields;
};

const std::vector<QDPageInfo>& QDPages();
const QDPageInfo& QDPage(QDPageId id);

// What the page shows instead of the viewer for a file of another standard: "暂不支持浏览杭州市
// 标准的工程量清单" or "工程量清单标准未知"; empty for the Zhejiang standard, which the viewer shows.
std::string QDNoticeFor(QDStandard standard);

// ---- the project tree -------------------------------------------------------------------

struct QDTreeRow {
  std::string text;
  std::string pathCode;  // "0", "0-i", "0-i-j"
  int depth = 0;
  std::vector<QDTreeRow> children;
};

// The project row with its unit and specialty rows, from the totals part of the file; with
// WholeFile the rest of the file is read too, for its faults. Throws XmlReadError or
// CancelledError.
QDTreeRow LoadQDProjectTree(const std::filesystem::path& file, const OperationControl& control = {},
                            XmlReadExtent extent = XmlReadExtent::UntilStopped);

// ---- the tables of a selected row ------------------------------------------------------------

// A row of a grid. Rows arrive in document order, so a row's parent always came before it.
struct QDRow {
  static constexpr char kSeparator = '\x1f';  // cannot occur in XML text
  int parent = -1;                            // index of an earlier row of the same page; -1 at the top level
  bool title = false;                         // a title row (its element's name ends in 标题)
  std::string cells;                          // the columns' texts, separated by kSeparator

  std::string_view Cell(int column) const;
};

struct QDFieldValue {
  std::string name;
  std::string value;
};

// Receives what a selection shows, as it is read: a page becomes visible when its element
// is met, then gets its fields or its rows (in batches).
class QDViewSink {
 public:
  virtual ~QDViewSink() = default;
  virtual void PageShown(QDPageId page) = 0;
  virtual void FieldsRead(QDPageId page, std::vector<QDFieldValue> values) = 0;
  virtual void RowsRead(QDPageId page, std::vector<QDRow> rows) = 0;
};

struct QDSelection {
  int depth = 0;
  int unit = 0;
  int specialty = 0;
};

// "0", "0-2", "0-2-1"; nothing for any other text.
std::optional<QDSelection> ParsePathCode(std::string_view code);

// A row of the tree that has no counterpart in the data part of the file.
class QDSelectionError : public TbmError {
 public:
  using TbmError::TbmError;
};

// Reads the tables of the selection into the sink and returns the page to make current. The
// file is read to its end, so a file that is not well-formed is told whatever the selection.
// Throws XmlReadError (what was delivered before stays valid), QDSelectionError (nothing was
// delivered) or CancelledError.
QDPageId LoadQDNode(const std::filesystem::path& file, const QDSelection& selection, QDViewSink& sink,
                    const OperationControl& control = {}, std::size_t batchRows = 1000);

// Everything a selection shows, kept in memory (the command-line tool, tests).
class QDNodeContent : public QDViewSink {
 public:
  struct Page {
    bool visible = false;
    std::vector<QDFieldValue> fields;
    std::vector<QDRow> rows;
  };
  std::array<Page, kQDPageCount> pages;
  int batches = 0;

  const Page& operator[](QDPageId id) const { return pages[static_cast<std::size_t>(id)]; }
  void PageShown(QDPageId page) override;
  void FieldsRead(QDPageId page, std::vector<QDFieldValue> values) override;
  void RowsRead(QDPageId page, std::vector<QDRow> rows) override;
};

}  // namespace tbm
