/*
 * Shows and edits an InspectionList as one tab per table, each with read-only boxes for the table
 * total and date above a tree grid. TInspectionGrid builds one item per InspectionRow, stores the
 * row's address in the item, and after each change redraws every cell's text, flags and colours
 * from the list. Typed text is never written into a cell: the delegate queues it, and the grid's
 * closeEditor hands it to InspectionList::Edit, which may refuse it through the UserInterface.
 * TfrmJJCQDBJ links each grid's onEdited to refreshing the table boxes and emitting Edited. Each
 * save or close path first commits any open cell editor, so an entry still being typed counts.
 */
#include "gui/editors/TfrmJJCQDBJ.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <QKeyEvent>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/UserInterface.h"
#include "gui/QtText.h"
#include "gui/editors/EditorFonts.h"

namespace tbm {

namespace {

constexpr const char* kCaptionBase = "检（监）测清单及报价管理";
constexpr const char* kCloseQuestion = "数据已修改，是否保存？\r\n是则保存后退出，否则不保存退出。";
constexpr const char* kNoNumberHint = "数量不是数字";

// Read-only lists are painted money green, the colour the tendering side's copy is known by.
const QColor kMoneyGreen(192, 220, 192);
// The cells a bidder types into stand out a little from the rest.
const QColor kPriceCellBackground(255, 252, 224);
const QColor kNoNumberText(200, 0, 0);

// Item data role under which each item keeps the address of its InspectionRow.
constexpr int kRowRole = Qt::UserRole;
// One width per column, indexed by column number; the last section also stretches.
constexpr int kColumnWidths[kInspectionColumnCount] = {90, 260, 90, 90, 100, 110, 120, 160};
constexpr int kSaveButtonLeft = 16;

const char* TableCode(InspectionTable table) { return LayoutOf(table).code; }

}  // namespace

// A tree grid of one table. Entries are handed to the list when the editor closes, so a
// refusal can be told without a cell editor open underneath; Tab and Enter then go on to the
// next priced line's unit price, Shift+Tab back.
class TInspectionGrid : public QTreeWidget {
 public:
  // Keeps references to the list and the UserInterface; both are used whenever an entry is
  // applied.
  TInspectionGrid(InspectionTable table, InspectionList& list, UserInterface& ui, QWidget* parent)
      : QTreeWidget(parent), table_(table), list_(list), ui_(ui) {
    const InspectionTableLayout& layout = LayoutOf(table);
    setObjectName(QStringLiteral("tv") + QString::fromLatin1(layout.code));
    QStringList headers;
    for (const char* header : layout.headers) headers << QString::fromUtf8(header);
    setColumnCount(kInspectionColumnCount);
    setHeaderLabels(headers);
    for (int column = 0; column < kInspectionColumnCount; ++column) setColumnWidth(column, kColumnWidths[column]);
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    for (int column = layout.firstRightAligned; column <= kColTotal; ++column)
      headerItem()->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // An editor opens as soon as a cell becomes current or a key is typed, but the edit override
    // refuses cells the list does not allow.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setItemDelegate(new EntryDelegate(this));
  }

  // Called only when the list reports an entry as Changed; the editor window sets it to refresh
  // the table boxes and emit Edited.
  std::function<void()> onEdited;

  void Fill() {
    clear();
    // Recursive through a std::function so the lambda can call itself; since items hold row
    // addresses, the rows must stay at the same address until the next Fill.
    std::function<void(const InspectionRow&, QTreeWidgetItem*)> add = [&](const InspectionRow& row,
                                                                          QTreeWidgetItem* parent) {
      auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
      item->setData(0, kRowRole, QVariant::fromValue(reinterpret_cast<quintptr>(&row)));
      for (const auto& child : row.children) add(*child, item);
    };
    for (const auto& row : list_.Rows(table_)) add(*row, nullptr);
    expandAll();
    RefreshItems();
  }

  // Texts, alignment, flags and colours of every cell from the list.
  void RefreshItems() {
    const int firstRight = LayoutOf(table_).firstRightAligned;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
      QTreeWidgetItem* item = *it;
      const InspectionRow* row = RowOf(item);
      if (!row) continue;
      Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
      // The unit price decides whether the item as a whole is editable; edit then checks the
      // column actually entered.
      if (list_.CanEdit(*row, kColUnitPrice)) flags |= Qt::ItemIsEditable;
      item->setFlags(flags);
      for (int column = 0; column < kInspectionColumnCount; ++column) {
        item->setText(column, QStr(list_.CellText(*row, column)));
        // From the layout's first right-aligned column through the total, cells are right-aligned
        // like their headers.
        if (column >= firstRight && column <= kColTotal)
          item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        item->setBackground(column, list_.CanEdit(*row, column) ? QBrush(kPriceCellBackground) : QBrush());
      }
      QFont font = item->font(0);
      // Unpriced lines are bold in every column.
      font.setBold(!row->priced);
      for (int column = 0; column < kInspectionColumnCount; ++column) item->setFont(column, font);
      const bool noNumber = list_.QuantityIsNoNumber(*row);
      item->setToolTip(kColQuantity, noNumber ? QString::fromUtf8(kNoNumberHint) : QString());
      item->setForeground(kColQuantity, noNumber ? QBrush(kNoNumberText) : QBrush());
    }
  }

  void SetMoneyGreen(bool green) {
    setStyleSheet(green ? QStringLiteral("QTreeView { background-color: rgb(%1, %2, %3); }")
                              .arg(kMoneyGreen.red())
                              .arg(kMoneyGreen.green())
                              .arg(kMoneyGreen.blue())
                        : QString());
  }

  void QueueEntry(const QModelIndex& index, const QString& text) {
    // Replaces any entry not yet applied; the persistent index turns invalid if its item is
    // removed, which ApplyQueuedEntry checks.
    queued_ = Entry{QPersistentModelIndex(index), text};
  }

  ~TInspectionGrid() override { DiscardOpenEntry(); }

  // commitData makes the delegate queue the text, and closeEditor (the override) applies it;
  // NoHint keeps the cursor in place.
  void CommitOpenEntry() {
    if (QWidget* editor = OpenCellEditor()) {
      commitData(editor);
      closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
  }

  // Closes the cell editor without taking its text: when the grid goes away, the list it
  // would write to may already be gone.
  void DiscardOpenEntry() {
    // Calls the base closeEditor directly, so the override does not apply any queued text.
    if (QWidget* editor = OpenCellEditor()) QTreeWidget::closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    queued_.reset();
  }

  // The cell of a priced line's unit price, for tests and for the keyboard.
  QModelIndex PriceCellOf(QTreeWidgetItem* item) const { return indexFromItem(item, kColUnitPrice); }

 protected:
  // Every edit trigger passes through here: items without a row, or cells the list cannot edit,
  // never open an editor.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
    const InspectionRow* row = RowOf(itemFromIndex(index));
    if (!row || !list_.CanEdit(*row, index.column())) return false;
    return QTreeWidget::edit(index, trigger, event);
  }

  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
    // The target cell is read before ApplyQueuedEntry clears queued_; with nothing queued, the
    // current cell is used.
    const QPersistentModelIndex where = queued_ ? queued_->index : QPersistentModelIndex(currentIndex());
    // The hint is dropped so the base class does not move on by itself; moving to the next priced
    // line is done below, after the entry is applied.
    QTreeWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
    const EditOutcome outcome = ApplyQueuedEntry();
    // Only Tab and Enter (Shift: backwards) move on; an editor closed because the person
    // clicked elsewhere leaves the cursor where they clicked.
    const bool onward = hint == QAbstractItemDelegate::EditNextItem;
    const bool back = hint == QAbstractItemDelegate::EditPreviousItem;
    if (!where.isValid() || (!onward && !back)) return;
    if (outcome == EditOutcome::Refused) {
      OpenEntry(where);  // the person corrects the entry where it was refused
      return;
    }
    MoveToPriceCell(where, back ? -1 : 1);
  }

 private:
  struct Entry {
    QPersistentModelIndex index;
    QString text;
  };

  // Hands what was typed to the grid instead of writing it into the cell; the cell shows
  // what the list then stores.
  class EntryDelegate : public QStyledItemDelegate {
   public:
    explicit EntryDelegate(TInspectionGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
      QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
      if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      return editor;
    }
    // The model is ignored: cell text is set only by RefreshItems from what the list stored.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
      if (auto* line = qobject_cast<QLineEdit*>(editor)) grid_->QueueEntry(index, line->text());
    }
    // Enter finishes the entry and goes on like Tab.
    bool eventFilter(QObject* object, QEvent* event) override {
      auto* editor = qobject_cast<QWidget*>(object);
      if (editor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
          // Emitting commitData and a directional closeEditor sends Enter down the same path as
          // Tab in the grid's closeEditor.
          emit commitData(editor);
          emit closeEditor(editor, key->modifiers() & Qt::ShiftModifier ? QAbstractItemDelegate::EditPreviousItem
                                                                        : QAbstractItemDelegate::EditNextItem);
          return true;
        }
      }
      return QStyledItemDelegate::eventFilter(object, event);
    }

   private:
    TInspectionGrid* grid_;
  };

  QWidget* OpenCellEditor() const {
    // An editor is only open in EditingState; the visible line edit on the viewport is taken as
    // that editor.
    if (state() != QAbstractItemView::EditingState) return nullptr;
    for (QLineEdit* editor : viewport()->findChildren<QLineEdit*>())
      if (editor->isVisible()) return editor;
    return nullptr;
  }

  InspectionRow* RowOf(QTreeWidgetItem* item) const {
    return item ? reinterpret_cast<InspectionRow*>(item->data(0, kRowRole).value<quintptr>()) : nullptr;
  }

  // The entry is removed from queued_ before Edit runs, so a closeEditor re-entered while Edit
  // shows a message finds nothing to apply.
  EditOutcome ApplyQueuedEntry() {
    if (!queued_) return EditOutcome::Unchanged;
    const Entry entry = *queued_;
    queued_.reset();
    if (!entry.index.isValid()) return EditOutcome::Unchanged;
    const EditOutcome outcome =
        list_.Edit(RowOf(itemFromIndex(entry.index)), entry.index.column(), StdStr(entry.text), ui_);
    // Refreshes even when the entry is refused, so the cell shows the stored text again.
    RefreshItems();
    if (outcome == EditOutcome::Changed && onEdited) onEdited();
    return outcome;
  }

  void OpenEntry(const QModelIndex& index) {
    setCurrentIndex(index);
    // Opens an editor only if none is open; AllEditTriggers lets the call pass edit's trigger
    // check.
    if (state() != QAbstractItemView::EditingState) edit(index, QAbstractItemView::AllEditTriggers, nullptr);
  }

  // Walks items in tree order from the one after the given item (before it, with step -1) and
  // opens the first unit price the list allows. From item 3 with step 1 it tries 4, 5 and so on;
  // past either end nothing happens.
  void MoveToPriceCell(const QModelIndex& from, int step) {
    std::vector<QTreeWidgetItem*> items;
    for (QTreeWidgetItemIterator it(this); *it; ++it) items.push_back(*it);
    QTreeWidgetItem* current = itemFromIndex(from);
    auto at = std::find(items.begin(), items.end(), current);
    if (at == items.end()) return;
    for (auto i = at - items.begin() + step; i >= 0 && i < static_cast<long>(items.size()); i += step) {
      const InspectionRow* row = RowOf(items[static_cast<std::size_t>(i)]);
      if (row && list_.CanEdit(*row, kColUnitPrice)) {
        OpenEntry(PriceCellOf(items[static_cast<std::size_t>(i)]));
        return;
      }
    }
  }

  InspectionTable table_;
  InspectionList& list_;
  UserInterface& ui_;
  std::optional<Entry> queued_;
};

TfrmJJCQDBJ::TfrmJJCQDBJ(UserInterface& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  setObjectName(QStringLiteral("TfrmJJCQDBJ"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* pnlTop = new QWidget(this);
  pnlTop->setObjectName(QStringLiteral("pnlTop"));
  auto* topLayout = new QVBoxLayout(pnlTop);
  topLayout->setContentsMargins(8, 10, 8, 10);
  lblTitle_ = new QLabel(pnlTop);
  lblTitle_->setObjectName(QStringLiteral("lblTitle"));
  lblTitle_->setFont(SongFont(24, true));
  lblTitle_->setAlignment(Qt::AlignCenter);
  topLayout->addWidget(lblTitle_);
  layout->addWidget(pnlTop);

  pcJJCQD_ = new QTabWidget(this);
  pcJJCQD_->setObjectName(QStringLiteral("pcJJCQD"));
  layout->addWidget(pcJJCQD_, 1);
  // Pages follow the order of kInspectionTables, and each table's enum value indexes grids_,
  // totals_ and dates_.
  for (InspectionTable table : kInspectionTables) BuildPage(table);

  auto* pnlBottom = new QWidget(this);
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  auto* bottomLayout = new QHBoxLayout(pnlBottom);
  bottomLayout->setContentsMargins(kSaveButtonLeft, 6, 8, 6);
  btnSave_ = new QPushButton(QStringLiteral("保存"), pnlBottom);
  btnSave_->setObjectName(QStringLiteral("btnSave"));
  connect(btnSave_, &QPushButton::clicked, this, [this] { Save(); });
  bottomLayout->addWidget(btnSave_);
  bottomLayout->addStretch(1);
  layout->addWidget(pnlBottom);

  SetTitleSuffix("");
  // Starts read-only until Open or SetReadOnly says otherwise.
  SetReadOnly(true);
}

TfrmJJCQDBJ::~TfrmJJCQDBJ() {
  // Closes open cell editors without applying them while list_ still exists; the grids are
  // children and are deleted by QWidget only after list_ is destroyed.
  for (TInspectionGrid* grid : grids_) grid->DiscardOpenEntry();
}

void TfrmJJCQDBJ::BuildPage(InspectionTable table) {
  const int index = static_cast<int>(table);
  const QString code = QString::fromLatin1(TableCode(table));
  auto* page = new QWidget(pcJJCQD_);
  page->setObjectName(QStringLiteral("ts") + code);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(6, 6, 6, 6);

  auto* boxes = new QHBoxLayout;
  auto box = [&](const char* caption, const QString& name, int width) {
    auto* label = new QLabel(QString::fromUtf8(caption), page);
    auto* edit = new QLineEdit(page);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setFixedWidth(width);
    label->setBuddy(edit);
    boxes->addWidget(label);
    boxes->addWidget(edit);
    boxes->addSpacing(24);
    return edit;
  };
  totals_[index] = box("合价：", QStringLiteral("edt") + code + QStringLiteral("HJ"), 160);
  totals_[index]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  dates_[index] = box("填报日期：", QStringLiteral("edt") + code + QStringLiteral("TBRQ"), 180);
  boxes->addStretch(1);
  pageLayout->addLayout(boxes);

  auto* grid = new TInspectionGrid(table, list_, ui_, page);
  // table is captured by value; the lambda lives as long as the grid.
  grid->onEdited = [this, table] {
    ShowTableBoxes(table);
    emit Edited();
  };
  grids_[index] = grid;
  pageLayout->addWidget(grid, 1);
  pcJJCQD_->addTab(page, QString::fromUtf8(LayoutOf(table).caption));
}

void TfrmJJCQDBJ::SetTitleSuffix(const std::string& suffix) {
  const QString caption = QString::fromUtf8(kCaptionBase) + QStr(suffix);
  setWindowTitle(caption);
  lblTitle_->setText(caption);
}

void TfrmJJCQDBJ::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  btnSave_->setVisible(!readOnly);
  for (TInspectionGrid* grid : grids_) grid->SetMoneyGreen(readOnly);
}

bool TfrmJJCQDBJ::LoadFile(const std::filesystem::path& file) {
  // Load receives readOnly_, so SetReadOnly has to come before LoadFile, as in Open; the grids are
  // refilled even when loading fails.
  const bool loaded = list_.Load(file, readOnly_, ui_);
  Fill();
  return loaded;
}

void TfrmJJCQDBJ::Open(const std::filesystem::path& file, bool readOnly, const std::string& titleSuffix) {
  SetTitleSuffix(titleSuffix);
  SetReadOnly(readOnly);
  LoadFile(file);
}

void TfrmJJCQDBJ::Fill() {
  for (InspectionTable table : kInspectionTables) {
    grids_[static_cast<int>(table)]->Fill();
    ShowTableBoxes(table);
  }
}

void TfrmJJCQDBJ::ShowTableBoxes(InspectionTable table) {
  const int index = static_cast<int>(table);
  totals_[index]->setText(QStr(list_.TableTotal(table)));
  dates_[index]->setText(QStr(list_.TableDate(table)));
}

void TfrmJJCQDBJ::CommitOpenEntry() {
  for (TInspectionGrid* grid : grids_) grid->CommitOpenEntry();
}

bool TfrmJJCQDBJ::Save() {
  // An entry still open in a cell is applied first, so it becomes part of what is saved.
  CommitOpenEntry();
  if (!list_.Save(ui_)) return false;
  emit Saved();
  return true;
}

void TfrmJJCQDBJ::WritePendingPrices() {
  CommitOpenEntry();
  // Saves without the UserInterface and emits no Saved, unlike Save.
  if (list_.Modified()) list_.Save();
}

TfrmJJCQDBJ::ClosingOutcome TfrmJJCQDBJ::AskToSaveBeforeClosing() {
  CommitOpenEntry();
  if (!list_.Modified()) return ClosingOutcome::NothingToSave;
  // Any answer other than Yes discards the changes.
  if (ui_.ShowMsgBox(kCloseQuestion, StdStr(Caption()), YesNoFlags()) != MsgResult::Yes) {
    // Read back what the file holds, so a later save of the bid does not write the prices
    // the person chose to drop.
    LoadFile(list_.File());
    return ClosingOutcome::Discarded;
  }
  return Save() ? ClosingOutcome::Saved : ClosingOutcome::SaveFailed;
}

void TfrmJJCQDBJ::closeEvent(QCloseEvent* event) {
  // A save that failed keeps the editor and its prices; it was told why.
  if (AskToSaveBeforeClosing() == ClosingOutcome::SaveFailed) event->ignore();
  else event->accept();
}

}  // namespace tbm
