/*
 * Reads a bill-of-quantities file as a stream of elements to show one node of its project tree.
 * TreeReader builds the tree of project, units and specialties with dash-joined path codes,
 * ParsePathCode turns such a code back into a QDSelection, and LoadQDNode runs NodeReader for that
 * selection. NodeReader passes what it finds to a QDViewSink as pages shown, field values and
 * batches of rows. RowCapture streams tables row by row, while TreeCapture keeps the other-items
 * tables whole so they can be merged before they are emitted.
 */
#include "quantities/QDView.h"

#include <charconv>
#include <memory>
#include <utility>

#include "quantities/XmlStream.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProjectInfo = "建设项目信息表";
constexpr const char* kProjectData = "项目数据信息";
constexpr const char* kWholeProject = "整体工程信息表";
constexpr const char* kUnitInfo = "单位工程信息表";
constexpr const char* kSpecialtyInfo = "专业工程信息表";
constexpr const char* kUnitList = "单位工程列表";
constexpr const char* kSpecialtyList = "专业工程列表";
constexpr const char* kOtherItems = "其他项目清单表";
constexpr const char* kProvisionalSums = "暂列金额明细表";
constexpr const char* kSpecialistWorks = "专业工程暂估价表";
constexpr const char* kDayWork = "计日工表";
constexpr const char* kMainContractorFees = "总承包服务费项目表";

std::vector<QDColumn> ItemColumns() {
  return {{"编码", 80, false, "项目编码"}, {"名称", 160, false, "项目名称"}, {"项目特征", 0, false, nullptr},
          {"单位", 50, false, "计量单位"}, {"数量", 68, false, "工程数量"},  {"单价", 68, false, "综合单价"},
          {"合价", 68, false, "综合合价"}, {"备注", 200, false, nullptr}};
}

std::vector<QDColumn> TotalsColumns() { return {{"名称", 300, false, nullptr}, {"金额", 150, true, nullptr}}; }

std::vector<QDPageInfo> BuildPages() {
  using K = QDPageKind;
  // QDPage looks a page up by using its id's value as an index, so the pages must be pushed in
  // QDPageId order.
  std::vector<QDPageInfo> pages;
  pages.push_back({QDPageId::Jsxmxxb,
                   "tsJsxmxxb",
                   "建设项目信息表",
                   kProjectInfo,
                   K::Fields,
                   0,
                   {},
                   {{"项目编号", false},
                    {"项目名称", false},
                    {"工程地市", false},
                    {"工程县区", false},
                    {"工程地点", false},
                    {"投资类型", false},
                    {"清单类型", false},
                    {"计价依据", false},
                    {"文件类型", false},
                    {"工程类别", false},
                    {"工程类型", false},
                    {"工程分类", false},
                    {"结构类型", false},
                    {"工程特征", false},
                    {"建筑面积或其他专业指标", false},
                    {"造价金额", false},
                    {"软件名称及版本", false},
                    {"编制说明内容", true},
                    {"备注", true}}});
  pages.push_back({QDPageId::Jsxmzbxxb,
                   "tsJsxmzbxxb",
                   "建设项目招标信息表",
                   "建设项目招标信息表",
                   K::Fields,
                   0,
                   {},
                   {{"招标人", false},
                    {"招标人法人或其授权人", false},
                    {"工程造价咨询人", false},
                    {"工程造价咨询人资质证号", false},
                    {"工程造价咨询人法人或其授权人", false},
                    {"编制人", false},
                    {"编制人资格证号", false},
                    {"编制时间", false},
                    {"复核人", false},
                    {"复核人资格证号", false},
                    {"复核时间", false},
                    {"招标代理机构", false},
                    {"招标代理机构资质证号", false},
                    {"招标总工期", false},
                    {"设计单位", false},
                    {"招标要求担保类型", false},
                    {"招标范围", true},
                    {"备注", true}}});
  pages.push_back({QDPageId::Jsxmtbbjxxb,
                   "tsJsxmtbbjxxb",
                   "建设项目投标报价信息表",
                   "建设项目投标报价信息表",
                   K::Fields,
                   0,
                   {},
                   {{"招标人", false},
                    {"投标人", false},
                    {"投标人资质证号", false},
                    {"工期", false},
                    {"投标总价", false},
                    {"质量承诺", false},
                    {"投标保证金", false},
                    {"担保类型", false},
                    {"项目经理或注册建造师", false},
                    {"项目经理或注册建造师资格证号", false},
                    {"投标人法人或其授权人", false},
                    {"编制人", false},
                    {"编制人资格证号", false},
                    {"编制时间", false},
                    {"电脑机器码", false},
                    {"备注", true}}});
  pages.push_back({QDPageId::Xmzjxxb, "tsXmzjxxb", "造价信息表", kWholeProject, K::Totals, 0, TotalsColumns(), {}});
  pages.push_back({QDPageId::Rcjhzb,
                   "tsRcjhzb",
                   "人材机汇总表",
                   "人材机汇总表",
                   K::Grid,
                   0,
                   {{"编码", 85, false, nullptr},
                    {"名称", 160, false, nullptr},
                    {"规格型号", 70, false, nullptr},
                    {"单位", 50, false, nullptr},
                    {"消耗量", 70, false, nullptr},
                    {"备注", 200, false, nullptr}},
                   {}});
  pages.push_back({QDPageId::Dwzjxxb, "tsDwzjxxb", "造价信息表", kUnitInfo, K::Totals, 1, TotalsColumns(), {}});
  pages.push_back({QDPageId::Gcxmfyhzb,
                   "tsGcxmfyhzb",
                   "工程项目费用汇总表",
                   "工程项目费用汇总表",
                   K::Grid,
                   2,
                   {{"序号", 60, false, nullptr},
                    {"费用名称", 200, false, nullptr},
                    {"费用计算式", 200, false, nullptr},
                    {"费率", 0, false, nullptr},
                    {"金额", 0, false, nullptr},
                    {"费用类别", 0, false, nullptr},
                    {"备注", 200, false, nullptr}},
                   {}});
  pages.push_back({QDPageId::FBFXGCLQDB,
                   "tsFBFXGCLQDB",
                   "分部分项工程量清单表",
                   "分部分项工程量清单表",
                   K::TreeGrid,
                   2,
                   ItemColumns(),
                   {}});
  pages.push_back({QDPageId::JSCSXMQDB,
                   "tsJSCSXMQDB",
                   "技术措施项目清单表",
                   "技术措施项目清单表",
                   K::TreeGrid,
                   2,
                   ItemColumns(),
                   {}});
  pages.push_back({QDPageId::ZZCSXMQDB,
                   "tsZZCSXMQDB",
                   "组织措施项目清单表",
                   "组织措施项目清单表",
                   K::Grid,
                   2,
                   {{"编码", 120, false, nullptr},
                    {"名称", 160, false, nullptr},
                    {"取费基数", 0, false, nullptr},
                    {"费率", 50, false, nullptr},
                    {"金额", 0, false, nullptr},
                    {"备注", 200, false, nullptr}},
                   {}});
  pages.push_back({QDPageId::QTXMQDB,
                   "tsQTXMQDB",
                   "其他项目清单表",
                   kOtherItems,
                   K::TreeGrid,
                   2,
                   {{"序号", 70, false, nullptr},
                    {"名称", 250, false, nullptr},
                    {"单位", 80, false, nullptr},
                    {"金额", 160, false, nullptr},
                    {"备注", 250, false, nullptr}},
                   {}});
  return pages;
}

bool EndsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// The cells of a row: per column the item map's attribute when it has a text, else the
// attribute named like the column.
std::string CellsOf(const QDPageInfo& page, const XmlAttributeViews& attributes) {
  // Each column's value is appended after the separator, so N columns give N-1 separators, and a
  // missing attribute leaves an empty cell.
  std::string cells;
  for (std::size_t i = 0; i < page.columns.size(); ++i) {
    const QDColumn& column = page.columns[i];
    std::string_view value;
    // Example: for the 编码 column mapped to 项目编码, an element with 项目编码 set uses that value; if it
    // is empty or absent, the attribute 编码 is used instead.
    if (column.mappedAttribute) value = AttributeValue(attributes, column.mappedAttribute);
    if (value.empty()) value = AttributeValue(attributes, column.caption);
    if (i > 0) cells += QDRow::kSeparator;
    cells += value;
  }
  return cells;
}

// An element kept in memory: the other-items table and the detail tables merged into it.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Element> children;

  std::string_view Attr(std::string_view key) const {
    // The first attribute with that key wins; an absent key gives an empty view.
    for (const auto& [k, v] : attributes)
      if (k == key) return v;
    return {};
  }
  XmlAttributeViews Views() const {
    // The views point into this element's strings, so they are only valid while the element lives
    // and stays unchanged.
    XmlAttributeViews views;
    for (const auto& [k, v] : attributes) views.push_back({k, v});
    return views;
  }
};

// Rows of one table, read as its elements go by.
struct RowCapture {
  // Row capture state: parents is a stack of row indices, so a new row's parent is the innermost
  // open row, and count numbers the table's rows from 0 in order of appearance.
  const QDPageInfo* page;
  int depth;                 // depth of the table element
  std::vector<int> parents;  // the open rows
  int count = 0;
  std::vector<QDRow> batch;
};

// A table kept whole in memory.
struct TreeCapture {
  std::string name;
  int depth;
  Element root;
  // The chain from the root to the element that is open deepest; new children go under its back.
  std::vector<Element*> open;
};

// Copies a detail row into a new element under target, the attributes named in `copied`
// (target <- source), and its own child rows likewise.
void AppendMerged(Element& target, const Element& source,
                  const std::vector<std::pair<const char*, const char*>>& copied) {
  // Only the listed attributes are copied, renamed from the source key to the target key, so a 计日工
  // row's 合价 becomes 金额 on the merged row.
  Element row;
  row.name = source.name;
  for (const auto& [to, from] : copied) row.attributes.emplace_back(to, std::string(source.Attr(from)));
  for (const Element& child : source.children) AppendMerged(row, child, copied);
  target.children.push_back(std::move(row));
}

// Step by step what a selection of the project tree shows, from one reading of the file.
class NodeReader : public XmlElementHandler {
 public:
  NodeReader(const QDSelection& selection, QDViewSink& sink, std::size_t batchRows)
      : selection_(selection), sink_(sink), batchRows_(batchRows == 0 ? 1 : batchRows) {}

  bool StartElement(std::string_view name, const XmlAttributeViews& attributes, int depth) override {
    // The open captures take this element before any new capture starts below, so a table's own
    // element never becomes one of its rows. Only elements deeper than the table element count.
    for (RowCapture& capture : rows_)
      if (depth > capture.depth) AddRow(capture, name, attributes);
    for (auto& capture : trees_)
      if (depth > capture->depth) {
        Element element{std::string(name), {}, {}};
        for (const auto& a : attributes) element.attributes.emplace_back(std::string(a.name), std::string(a.value));
        // Only the deepest open element's children can grow here; its earlier children are already
        // closed, so pointers held in open stay valid even when that vector reallocates.
        capture->open.back()->children.push_back(std::move(element));
        capture->open.push_back(&capture->open.back()->children.back());
      }

    // The document element itself selects nothing.
    if (depth == 0) return true;
    // Only the first 项目数据信息 counts; once it has ended, dataDone_ keeps later ones from being used.
    if (dataDepth_ < 0 && !dataDone_ && name == kProjectData) {
      dataDepth_ = depth;
      return true;
    }
    switch (selection_.depth) {
      case 0: return StartProjectLevel(name, attributes, depth);
      case 1: return StartUnitLevel(name, attributes, depth);
      default: return StartSpecialtyLevel(name, attributes, depth);
    }
  }

  bool EndElement(std::string_view name, int depth) override {
    for (auto it = rows_.begin(); it != rows_.end();) {
      // Deeper than the table: a row has closed, so its index leaves the parents stack.
      if (depth > it->depth) {
        it->parents.pop_back();
        ++it;
      } else if (depth == it->depth) {
        // The table element itself has closed: its remaining rows are sent before the capture is
        // dropped.
        Flush(*it);
        it = rows_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = trees_.begin(); it != trees_.end();) {
      if (depth > (*it)->depth) {
        (*it)->open.pop_back();
        ++it;
      } else if (depth == (*it)->depth) {
        // A closed tree moves to kept_ for FinishOtherItems; the unique_ptr keeps its element
        // addresses unchanged.
        kept_.push_back(std::move(*it));
        it = trees_.erase(it);
      } else {
        ++it;
      }
    }

    if (depth == dataDepth_) {
      dataDepth_ = -1;
      dataDone_ = true;
    }
    if (depth == wholeDepth_) {
      wholeDepth_ = -1;
      wholeDone_ = true;
    }
    switch (selection_.depth) {
      case 0: {
        // Once the three field pages and both tables of the data part are in, the rest of
        // the file has nothing for this level.
        const bool dataPartRead = dataDone_ || (summaryFound_ && wholeFound_ && rows_.empty());
        // Returning false stops the reading early once nothing more for the project level can
        // follow.
        return !(fieldsFound_ == 3 && dataPartRead);
      }
      case 1:
        // Finding the unit returns false in StartUnitLevel and ends the reading, so reaching the
        // end of the whole-project table or the data part here means the unit index was past the
        // last unit.
        if (wholeDone_ || dataDone_) throw QDSelectionError(OutOfRange());
        return true;
      default:
        // The selected specialty list has closed: the merged other-items page is built, and the
        // reading stops.
        if (depth == specialtyDepth_) {
          FinishOtherItems();
          return false;
        }
        // The selected unit list or the data part closing before the specialty was found means the
        // specialty index was past the end.
        if (depth == unitDepth_ || dataDone_) throw QDSelectionError(OutOfRange());
        return true;
    }
  }

  // At the end of the file: whatever the selection was still looking for is not there.
  void Finish() {
    // The end of the file was reached without the selected unit or specialty ever appearing.
    if (selection_.depth == 1 && !found_) throw QDSelectionError(OutOfRange());
    if (selection_.depth == 2 && specialtyDepth_ < 0 && !found_) throw QDSelectionError(OutOfRange());
  }

 private:
  bool StartProjectLevel(std::string_view name, const XmlAttributeViews& attributes, int depth) {
    // Each field page is filled from the first element with its name at any depth; every field
    // takes the attribute with the same name, or empty. fieldsFound_ reaching 3 is one of the stop
    // conditions.
    for (QDPageId id : {QDPageId::Jsxmxxb, QDPageId::Jsxmzbxxb, QDPageId::Jsxmtbbjxxb}) {
      const QDPageInfo& page = QDPage(id);
      bool& found = fieldPageFound_[static_cast<int>(id)];
      if (!found && name == page.element) {
        found = true;
        ++fieldsFound_;
        sink_.PageShown(id);
        std::vector<QDFieldValue> values;
        for (const QDFieldInfo& field : page.fields)
          values.push_back({field.name, std::string(AttributeValue(attributes, field.name))});
        sink_.FieldsRead(id, std::move(values));
      }
    }
    // The summary table and the whole-project totals are taken only from inside the data part, and
    // only from their first occurrence.
    if (dataDepth_ >= 0 && depth > dataDepth_) {
      if (!summaryFound_ && name == QDPage(QDPageId::Rcjhzb).element) {
        summaryFound_ = true;
        BeginRows(QDPageId::Rcjhzb, depth);
      }
      if (!wholeFound_ && name == kWholeProject) {
        wholeFound_ = true;
        Totals(QDPageId::Xmzjxxb, attributes);
      }
    }
    return true;
  }

  bool StartUnitLevel(std::string_view name, const XmlAttributeViews& attributes, int depth) {
    if (dataDepth_ < 0 || depth <= dataDepth_) return true;
    if (!wholeFound_ && wholeDepth_ < 0 && name == kWholeProject) {
      wholeFound_ = true;
      wholeDepth_ = depth;
      return true;
    }
    // unitCount_ only advances for direct 单位工程信息表 children of the whole-project table, because &&
    // skips the increment otherwise. Example: unit 1 selects the second such child.
    if (wholeDepth_ >= 0 && depth == wholeDepth_ + 1 && name == kUnitInfo && unitCount_++ == selection_.unit) {
      found_ = true;
      Totals(QDPageId::Dwzjxxb, attributes);
      return false;
    }
    return true;
  }

  bool StartSpecialtyLevel(std::string_view name, const XmlAttributeViews&, int depth) {
    if (specialtyDepth_ >= 0) {
      if (depth > specialtyDepth_) StartSpecialtyTable(name, depth);
      return true;
    }
    if (dataDepth_ < 0) return true;
    // Unit lists are counted only as direct children of the data part, and specialty lists only as
    // direct children of the selected unit list. Example: unit 1 and specialty 2 select the third
    // specialty list of the second unit list.
    if (unitDepth_ < 0 && depth == dataDepth_ + 1 && name == kUnitList && unitCount_++ == selection_.unit) {
      unitDepth_ = depth;
    } else if (unitDepth_ >= 0 && depth == unitDepth_ + 1 && name == kSpecialtyList &&
               specialtyCount_++ == selection_.specialty) {
      specialtyDepth_ = depth;
      found_ = true;
    }
    return true;
  }

  void StartSpecialtyTable(std::string_view name, int depth) {
    for (QDPageId id : {QDPageId::Gcxmfyhzb, QDPageId::FBFXGCLQDB, QDPageId::JSCSXMQDB, QDPageId::ZZCSXMQDB}) {
      // Only the first element of each of these four tables inside the specialty becomes a row
      // capture.
      bool& found = tableFound_[static_cast<int>(id)];
      if (!found && name == QDPage(id).element) {
        found = true;
        BeginRows(id, depth);
      }
    }
    for (const char* table : {kOtherItems, kProvisionalSums, kSpecialistWorks, kDayWork, kMainContractorFees}) {
      // Each other-items or detail table is captured once; a second occurrence is skipped while
      // the first is being read or is already kept.
      if (name != table || Kept(table) || Capturing(table)) continue;
      // Only the other-items table shows a page; the detail tables feed into its rows through
      // FinishOtherItems.
      if (name == kOtherItems) sink_.PageShown(QDPageId::QTXMQDB);
      auto capture = std::make_unique<TreeCapture>(TreeCapture{table, depth, Element{table, {}, {}}, {}});
      capture->open.push_back(&capture->root);
      trees_.push_back(std::move(capture));
    }
  }

  void BeginRows(QDPageId id, int depth) {
    sink_.PageShown(id);
    rows_.push_back({&QDPage(id), depth, {}, 0, {}});
  }

  void AddRow(RowCapture& capture, std::string_view name, const XmlAttributeViews& attributes) {
    QDRow row;
    // -1 marks a top-level row.
    row.parent = capture.parents.empty() ? -1 : capture.parents.back();
    row.title = EndsWith(name, "标题");
    row.cells = CellsOf(*capture.page, attributes);
    capture.batch.push_back(std::move(row));
    // The new row stays open until its EndElement pops it, so any rows inside it take its index as
    // their parent.
    capture.parents.push_back(capture.count++);
    if (capture.batch.size() >= batchRows_) Flush(capture);
  }

  void Flush(RowCapture& capture) {
    if (capture.batch.empty()) return;
    // Moving the batch out leaves it in a valid but unspecified state, hence the clear.
    sink_.RowsRead(capture.page->id, std::move(capture.batch));
    capture.batch.clear();
  }

  void Totals(QDPageId id, const XmlAttributeViews& attributes) {
    sink_.PageShown(id);
    std::vector<QDRow> rows;
    for (const auto& attribute : attributes) {
      // Only attributes whose name contains 合计 become rows; each row holds the name, the separator
      // and the value, in that order.
      if (attribute.name.find("合计") == std::string_view::npos) continue;
      QDRow row;
      row.cells = std::string(attribute.name) + QDRow::kSeparator + std::string(attribute.value);
      rows.push_back(std::move(row));
    }
    sink_.RowsRead(id, std::move(rows));
  }

  const Element* Kept(std::string_view table) const {
    for (const auto& capture : kept_)
      if (capture->name == table) return &capture->root;
    return nullptr;
  }
  bool Capturing(std::string_view table) const {
    for (const auto& capture : trees_)
      if (capture->name == table) return true;
    return false;
  }

  // The detail tables go under the titles of the other items they belong to; the merged
  // table then becomes the page's rows.
  void FinishOtherItems() {
    // The kept table is const, so a copy is taken before the detail rows are merged into it.
    const Element* kept = Kept(kOtherItems);
    if (!kept) return;
    Element other = *kept;
    for (Element& title : other.children) {
      const std::string_view caption = title.Attr("名称");
      // Each top-level title of the other items is matched by its 名称 attribute to the detail table
      // it belongs under; titles with no match and missing detail tables are left as they are.
      if (caption == "暂列金额") {
        if (const Element* details = Kept(kProvisionalSums))
          for (const Element& row : details->children)
            AppendMerged(
                title, row,
                {{"序号", "序号"}, {"名称", "名称"}, {"单位", "计量单位"}, {"金额", "金额"}, {"备注", "备注"}});
      } else if (caption == "暂估价") {
        // The specialist-works rows go one level lower, under the title's child item named 专业工程暂估价
        // rather than under the title itself.
        if (const Element* details = Kept(kSpecialistWorks))
          for (Element& item : title.children)
            if (item.Attr("名称") == "专业工程暂估价")
              for (const Element& row : details->children)
                AppendMerged(item, row, {{"序号", "序号"}, {"名称", "名称"}, {"金额", "金额"}, {"备注", "备注"}});
      } else if (caption == "计日工") {
        if (const Element* details = Kept(kDayWork))
          for (const Element& row : details->children)
            AppendMerged(title, row,
                         {{"序号", "序号"}, {"名称", "名称"}, {"单位", "单位"}, {"金额", "合价"}, {"备注", "备注"}});
      } else if (caption == "总承包服务费") {
        if (const Element* details = Kept(kMainContractorFees))
          for (const Element& row : details->children)
            AppendMerged(title, row, {{"序号", "序号"}, {"名称", "名称"}, {"金额", "金额"}, {"备注", "备注"}});
      }
    }
    // This capture is never in rows_, so its depth is unused; Flush sends whatever is left after
    // the last full batch.
    RowCapture capture{&QDPage(QDPageId::QTXMQDB), 0, {}, 0, {}};
    for (const Element& child : other.children) EmitTree(capture, child);
    Flush(capture);
  }

  void EmitTree(RowCapture& capture, const Element& element) {
    // Pre-order: a row comes before its children, and its parent index is popped after them.
    // Example: title 0 with details 1 and 2 (parent 0), then the next title becomes row 3 with
    // parent -1.
    AddRow(capture, element.name, element.Views());
    for (const Element& child : element.children) EmitTree(capture, child);
    capture.parents.pop_back();
  }

  std::string OutOfRange() const {
    // Indices are shown 1-based: unit 0 is reported as 第1个.
    return selection_.depth == 1
               ? "工程量清单中找不到第" + std::to_string(selection_.unit + 1) + "个单位工程的造价信息（列表索引越界）"
               : "工程量清单的数据部分找不到第" + std::to_string(selection_.unit + 1) + "个单位工程的第" +
                     std::to_string(selection_.specialty + 1) + "个专业工程（列表索引越界）";
  }

  const QDSelection selection_;
  QDViewSink& sink_;
  const std::size_t batchRows_;

  int dataDepth_ = -1;
  bool dataDone_ = false;
  int wholeDepth_ = -1;
  bool wholeFound_ = false;
  bool wholeDone_ = false;
  bool found_ = false;
  // project level
  bool fieldPageFound_[kQDPageCount] = {};
  int fieldsFound_ = 0;
  bool summaryFound_ = false;
  // unit and specialty levels
  int unitCount_ = 0;
  int unitDepth_ = -1;
  int specialtyCount_ = 0;
  int specialtyDepth_ = -1;
  bool tableFound_[kQDPageCount] = {};

  std::vector<RowCapture> rows_;
  // Element pointers into a capture stay valid while captures come and go.
  std::vector<std::unique_ptr<TreeCapture>> trees_;
  std::vector<std::unique_ptr<TreeCapture>> kept_;
};

// The rows of the project tree, from the first 整体工程信息表 of the data part.
class TreeReader : public XmlElementHandler {
 public:
  // The project root has the path code "0" and level 0; units become "0-i" and specialties
  // "0-i-j". These are the codes that ParsePathCode reads back.
  QDTreeRow root{{}, "0", 0, {}};

  bool StartElement(std::string_view name, const XmlAttributeViews& attributes, int depth) override {
    if (depth == 0) return true;
    if (!projectFound_ && name == kProjectInfo) {
      projectFound_ = true;
      root.text = AttributeValue(attributes, "项目名称");
    }
    // Within the first data part, only its first 整体工程信息表 is read; units inside it are taken at any
    // depth.
    if (dataDepth_ < 0 && !wholeDone_ && name == kProjectData) {
      dataDepth_ = depth;
    } else if (dataDepth_ >= 0 && wholeDepth_ < 0 && !wholeDone_ && name == kWholeProject) {
      wholeDepth_ = depth;
    } else if (wholeDepth_ >= 0 && name == kUnitInfo) {
      const int i = static_cast<int>(root.children.size());
      root.children.push_back(
          {std::string(AttributeValue(attributes, "单位工程名称")), "0-" + std::to_string(i), 1, {}});
      // openUnits_ records the depth of each open unit and its index, so the unit can be closed
      // when its element ends.
      openUnits_.push_back({depth, i});
    } else if (wholeDepth_ >= 0 && name == kSpecialtyInfo) {
      // Every unit the specialty stands in gets it, as a search below each unit would find it.
      for (const auto& [unitDepth, i] : openUnits_) {
        QDTreeRow& unit = root.children[static_cast<std::size_t>(i)];
        const int j = static_cast<int>(unit.children.size());
        unit.children.push_back(
            {std::string(AttributeValue(attributes, "专业工程名称")), unit.pathCode + "-" + std::to_string(j), 2, {}});
      }
    }
    return true;
  }

  bool EndElement(std::string_view, int depth) override {
    while (!openUnits_.empty() && openUnits_.back().first == depth) openUnits_.pop_back();
    if (depth == wholeDepth_) {
      wholeDepth_ = -1;
      wholeDone_ = true;
    }
    if (depth == dataDepth_) {
      dataDepth_ = -1;
      wholeDone_ = true;  // only the first data part counts
    }
    // The reading stops once the whole-project table, or the data part, has ended and the project
    // name is known.
    return !(wholeDone_ && projectFound_);
  }

 private:
  bool projectFound_ = false;
  int dataDepth_ = -1;
  int wholeDepth_ = -1;
  bool wholeDone_ = false;
  std::vector<std::pair<int, int>> openUnits_;
};

}  // namespace

std::string QDNoticeFor(QDStandard standard) {
  switch (standard) {
    // An empty notice means the file's standard can be browsed.
    case QDStandard::Zhejiang: return {};
    case QDStandard::Hangzhou: return "暂不支持浏览杭州市标准的工程量清单";
    case QDStandard::Unknown: break;
  }
  return "工程量清单标准未知";
}

const std::vector<QDPageInfo>& QDPages() {
  // Built once, at the first call.
  static const std::vector<QDPageInfo> pages = BuildPages();
  return pages;
}

const QDPageInfo& QDPage(QDPageId id) { return QDPages()[static_cast<std::size_t>(id)]; }

std::string_view QDRow::Cell(int column) const {
  std::string_view rest = cells;
  // Each step skips past one separator; a column beyond the last gives an empty view. Example: for
  // "a", separator, "b", Cell(1) is "b" and Cell(2) is empty.
  for (int i = 0; i < column; ++i) {
    const auto separator = rest.find(kSeparator);
    if (separator == std::string_view::npos) return {};
    rest.remove_prefix(separator + 1);
  }
  // For the last cell, find returns npos, and substr then takes the rest of the string.
  return rest.substr(0, rest.find(kSeparator));
}

QDTreeRow LoadQDProjectTree(const fs::path& file, const OperationControl& control, XmlReadExtent extent) {
  TreeReader reader;
  StreamXmlElements(file, reader, control, extent);
  return std::move(reader.root);
}

std::optional<QDSelection> ParsePathCode(std::string_view code) {
  std::vector<int> numbers;
  while (true) {
    const auto dash = code.find('-');
    const std::string_view part = code.substr(0, dash);
    int value = -1;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Each part must be a whole non-negative decimal. An empty code or an empty part, as in
    // "0--1", is rejected here, so numbers is never empty below.
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || value < 0) return std::nullopt;
    numbers.push_back(value);
    if (dash == std::string_view::npos) break;
    code.remove_prefix(dash + 1);
  }
  // Examples: "0" gives depth 0; "0-2-1" gives depth 2, unit 2, specialty 1; "1-0" and "0-1-2-3"
  // give nullopt.
  if (numbers.size() > 3 || numbers[0] != 0) return std::nullopt;
  QDSelection selection;
  selection.depth = static_cast<int>(numbers.size()) - 1;
  if (numbers.size() > 1) selection.unit = numbers[1];
  if (numbers.size() > 2) selection.specialty = numbers[2];
  return selection;
}

QDPageId LoadQDNode(const fs::path& file, const QDSelection& selection, QDViewSink& sink,
                    const OperationControl& control, std::size_t batchRows) {
  NodeReader reader(selection, sink, batchRows);
  StreamXmlElements(file, reader, control, XmlReadExtent::WholeFile);
  // Finish runs both when the reading stopped early and when it reached the end of the file, and
  // throws if the selection was never found.
  reader.Finish();
  // The page to show first for the selected level.
  switch (selection.depth) {
    case 0: return QDPageId::Jsxmxxb;
    case 1: return QDPageId::Dwzjxxb;
    default: return QDPageId::Gcxmfyhzb;
  }
}

void QDNodeContent::PageShown(QDPageId page) { pages[static_cast<std::size_t>(page)].visible = true; }

void QDNodeContent::FieldsRead(QDPageId page, std::vector<QDFieldValue> values) {
  pages[static_cast<std::size_t>(page)].fields = std::move(values);
}

void QDNodeContent::RowsRead(QDPageId page, std::vector<QDRow> rows) {
  // Every call counts as one batch, even one with no rows; rows are appended, while FieldsRead
  // replaces the earlier values.
  ++batches;
  auto& target = pages[static_cast<std::size_t>(page)].rows;
  for (QDRow& row : rows) target.push_back(std::move(row));
}

}  // namespace tbm
