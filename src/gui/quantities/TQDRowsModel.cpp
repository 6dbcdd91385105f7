/*
 * Keeps one table's rows in a flat vector in document order and serves them to Qt as a tree. An
 * index's internal id is the row's flat number, position_ gives the row's place among its
 * siblings, and children_ and top_ list the flat numbers below each row and at the top level.
 * Append is the only way rows come in, and it keeps the four vectors in step; Clear empties them
 * inside a model reset.
 */
#include "gui/quantities/TQDRowsModel.h"

#include <algorithm>
#include <string>

namespace tbm {

namespace {

// Only A to Z change; every byte of a multi-byte UTF-8 character is 0x80 or above, so Chinese text
// is matched exactly.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

// Keeps a reference to page, so that object must outlive the model.
TQDRowsModel::TQDRowsModel(const QDPageInfo& page, QObject* parent) : QAbstractItemModel(parent), page_(page) {}

void TQDRowsModel::Clear() {
  beginResetModel();
  rows_.clear();
  position_.clear();
  children_.clear();
  top_.clear();
  endResetModel();
}

const std::vector<int>& TQDRowsModel::ChildrenOf(int flat) const {
  // -1 stands for the invisible root; any other value must be a valid flat row.
  return flat < 0 ? top_ : children_[static_cast<std::size_t>(flat)];
}

void TQDRowsModel::Append(std::vector<QDRow> rows) {
  // Rows come in document order, so the new rows below each row that was already there
  // form one run of the batch: each run is one insertion under that row, carrying the new
  // rows' own children with it.
  const int before = RowTotal();
  std::size_t start = 0;
  while (start < rows.size()) {
    const int anchor = rows[start].parent;
    std::size_t end = start + 1;
    // before + start is the flat number rows[start] will get, so the test also takes rows whose
    // parent is a new row of this run. Example: with 3 rows already there and new rows under 2, 3,
    // 2 and -1, the first three form one run under row 2 with 2 direct children, and the last row
    // forms a run at the top level.
    while (end < rows.size() && (rows[end].parent == anchor || rows[end].parent >= before + static_cast<int>(start)))
      ++end;
    // [start, end) hangs below `anchor`: rows whose parent is anchor or a new row of the run.
    int direct = 0;
    for (std::size_t i = start; i < end; ++i) direct += rows[i].parent == anchor;
    const int first = static_cast<int>(ChildrenOf(anchor).size());
    // Only the direct children are announced, and their descendants come along inside them; direct
    // is at least 1 because rows[start] itself hangs below anchor.
    beginInsertRows(anchor < 0 ? QModelIndex() : IndexOfRow(anchor), first, first + direct - 1);
    for (std::size_t i = start; i < end; ++i) {
      const int flat = RowTotal();
      const int parent = rows[i].parent;
      auto& siblings = parent < 0 ? top_ : children_[static_cast<std::size_t>(parent)];
      position_.push_back(static_cast<int>(siblings.size()));
      siblings.push_back(flat);
      children_.emplace_back();
      rows_.push_back(std::move(rows[i]));
    }
    endInsertRows();
    start = end;
  }
}

QModelIndex TQDRowsModel::IndexOfRow(int flat, int column) const {
  // Out of range, -1 included, gives the invalid index, which is how parent() reports a top-level
  // row.
  if (flat < 0 || flat >= RowTotal()) return {};
  return createIndex(position_[static_cast<std::size_t>(flat)], column, static_cast<quintptr>(flat));
}

int TQDRowsModel::FlatRowOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<int>(index.internalId()) : -1;
}

std::optional<int> TQDRowsModel::FindNext(const QString& text, int after) const {
  const std::string wanted = LowerAscii(text.toStdString());
  const int total = RowTotal();
  if (wanted.empty() || total == 0) return std::nullopt;
  for (int step = 1; step <= total; ++step) {
    // When after < 0 the search starts at row 0; otherwise it starts at after + 1 and checks after
    // itself last. With 5 rows and after 3 it tries 4, 0, 1, 2, 3.
    const int flat = ((after < 0 ? -1 : after) + step) % total;
    if (LowerAscii(rows_[static_cast<std::size_t>(flat)].cells).find(wanted) != std::string::npos) return flat;
  }
  return std::nullopt;
}

QModelIndex TQDRowsModel::index(int row, int column, const QModelIndex& parent) const {
  const auto& siblings = ChildrenOf(FlatRowOf(parent));
  if (row < 0 || row >= static_cast<int>(siblings.size()) || column < 0 || column >= columnCount()) return {};
  return createIndex(row, column, static_cast<quintptr>(siblings[static_cast<std::size_t>(row)]));
}

QModelIndex TQDRowsModel::parent(const QModelIndex& child) const {
  const int flat = FlatRowOf(child);
  if (flat < 0) return {};
  return IndexOfRow(rows_[static_cast<std::size_t>(flat)].parent);
}

int TQDRowsModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 carries children.
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(ChildrenOf(FlatRowOf(parent)).size());
}

int TQDRowsModel::columnCount(const QModelIndex&) const { return static_cast<int>(page_.columns.size()); }

QVariant TQDRowsModel::data(const QModelIndex& index, int role) const {
  const int flat = FlatRowOf(index);
  if (flat < 0) return {};
  const QDColumn& column = page_.columns[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      const std::string_view cell = rows_[static_cast<std::size_t>(flat)].Cell(index.column());
      // A tooltip is given only for a cell of 24 bytes or more, or one with a line break; the
      // length counts UTF-8 bytes, so each Chinese character counts as three.
      if (role == Qt::ToolTipRole && cell.size() < 24 && cell.find('\n') == std::string_view::npos) return {};
      return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(
          Qt::Alignment(column.alignRight ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter));
    default: return {};
  }
}

QVariant TQDRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
  return QString::fromUtf8(page_.columns[static_cast<std::size_t>(section)].caption);
}

}  // namespace tbm
