#pragma once
// The rows of one bill-of-quantities table as a Qt tree model. Rows are appended in batches
// while the file is still being read; the view keeps its scroll position and selection.
#include <QAbstractItemModel>
#include <QString>

#include <optional>
#include <vector>

#include "quantities/QDView.h"

namespace tbm {

class TQDRowsModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  TQDRowsModel(const QDPageInfo& page, QObject* parent);

  void Clear();
  // Rows in document order; a row's parent is an earlier row (or -1 for the top level).
  void Append(std::vector<QDRow> rows);

  int RowTotal() const { return static_cast<int>(rows_.size()); }
  const QDRow& Row(int flat) const { return rows_[static_cast<std::size_t>(flat)]; }
  QModelIndex IndexOfRow(int flat, int column = 0) const;
  int FlatRowOf(const QModelIndex& index) const;
  // The next row after `after` (in document order, wrapping around) with a cell containing
  // the text, letters compared without regard to case; nothing when no row has it.
  std::optional<int> FindNext(const QString& text, int after) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const std::vector<int>& ChildrenOf(int flat) const;

  const QDPageInfo& page_;
  std::vector<QDRow> rows_;
  std::vector<int> position_;               // each row's place among its parent's children
  std::vector<std::vector<int>> children_;  // each row's children
  std::vector<int> top_;                    // the top-level rows
};

}  // namespace tbm
