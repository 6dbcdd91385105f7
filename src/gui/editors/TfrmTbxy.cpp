/*
 * Lets the person tie each evaluation step to pages of the response files: the steps tree, a list
 * of files with their page lists, and a PDF view, side by side. All state lives in response_ and
 * the widgets mirror it. Choosing a tree row selects it in response_ and decides whether pages may
 * be filled. Choosing a file row puts its pages in the box and its file in the view, and 填写对应页码
 * writes the box into response_ and redraws every page cell. PageListDelegate paints the page
 * cells as links. A click on one, caught by the event filter on the list's viewport, turns the
 * view to that page. An exception while filling pages rejects the dialog and is rethrown after
 * exec, where ExecTbxy logs it.
 */
#include "gui/editors/TfrmTbxy.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <utility>

#include "core/AppLog.h"
#include "gui/QtText.h"
#include "gui/pdf/PdfView.h"
#include "viewers/PdfPageCount.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr int kPagesColumn = 0;
constexpr int kFileColumn = 1;
constexpr int kCellPadding = 4;
// Pages the file lacks are drawn in red text, lighter red when the row is selected, with a pale
// tint behind them when it is not.
const QColor kOutsideColour(0xc6, 0x28, 0x28);
const QColor kOutsideSelectedColour(0xff, 0xd6, 0xd6);
const QColor kOutsideTint(0xfd, 0xe2, 0xe2);
// Rows a little taller than the text, so a page number is easy to hit.
constexpr int kExtraRowHeight = 6;

// Each tree item's UserRole holds the address of its ResponseTreeRow, stored by FillTree; a null
// item gives a null row.
const ResponseTreeRow* RowOf(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<const ResponseTreeRow*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Where each piece of a page list lies in its cell, left to right.
std::vector<QRect> PieceRects(const QRect& cell, const QFont& font, const std::vector<PageListPiece>& pieces) {
  const QFontMetrics metrics(font);
  std::vector<QRect> rects;
  // Both painting and PageAt's hit test use this layout, so a click lands on the piece that was
  // drawn. Example: pieces "3", ",", "6-8" in a cell starting at x = 0 begin at 4, then 4 +
  // width("3"), and so on, each as tall as the cell.
  int x = cell.left() + kCellPadding;
  for (const PageListPiece& piece : pieces) {
    const int width = metrics.horizontalAdvance(QStr(piece.text));
    rects.emplace_back(x, cell.top(), width, cell.height());
    x += width;
  }
  return rects;
}

// The 页码 column: each page or run of pages drawn as a link to it, those the file does not
// have in red.
class PageListDelegate : public QStyledItemDelegate {
 public:
  PageListDelegate(std::function<std::vector<PageListPiece>(int row)> piecesOf, QObject* parent)
      : QStyledItemDelegate(parent), piecesOf_(std::move(piecesOf)) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws the cell's background, selection and focus. With its text removed, no second
    // copy shows under the pieces drawn next.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // Pieces are fetched by row index, so the list's row order must match response_'s file rows.
    const std::vector<PageListPiece> pieces = piecesOf_(index.row());
    const std::vector<QRect> rects = PieceRects(option.rect, option.font, pieces);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    painter->save();
    // Clipped 4 pixels short of the cell's right edge, so a long list is cut inside its cell.
    painter->setClipRect(option.rect.adjusted(0, 0, -kCellPadding, 0));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      QFont font = option.font;
      QColor colour = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
      // Only pieces with a first page are links, and they are underlined; separators keep the
      // plain colour. Pages outside the file are red in any selection state, and other links use
      // the link colour unless selected.
      if (pieces[i].firstPage) {
        font.setUnderline(true);
        if (pieces[i].outsideFile) colour = selected ? kOutsideSelectedColour : kOutsideColour;
        else if (!selected) colour = option.palette.color(group, QPalette::Link);
      }
      if (pieces[i].outsideFile && !selected) {
        // A tint behind the number as well as its colour, so it stands out without colour vision.
        const QRect tint = rects[i].adjusted(-2, 3, 2, -3);
        painter->fillRect(tint, kOutsideTint);
      }
      painter->setFont(font);
      painter->setPen(colour);
      painter->drawText(rects[i], Qt::AlignLeft | Qt::AlignVCenter, QStr(pieces[i].text));
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Rows are 6 pixels taller than the default hint.
    return QStyledItemDelegate::sizeHint(option, index) + QSize(0, kExtraRowHeight);
  }

 private:
  std::function<std::vector<PageListPiece>(int row)> piecesOf_;
};

QLabel* Caption(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

}  // namespace

TfrmTbxy::TfrmTbxy(bool readOnly, UserInterface& ui, TechnicalResponse::PageCounter pageCounter, QWidget* parent)
    : QDialog(parent), readOnly_(readOnly), ui_(ui), response_(std::chrono::system_clock::now, std::move(pageCounter)) {
  setObjectName(QStringLiteral("TfrmTbxy"));
  setWindowTitle(QStringLiteral("投标文件响应"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);

  view_ = new PdfView(ui_, this);
  // Seal mode is read-only whenever this dialog shows a file.
  view_->SetSealMode(PdfSealMode::ReadOnly);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splTbxy"));
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(CreateTreePanel());
  splitter->addWidget(CreateFilesPanel());
  splitter->addWidget(view_);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  splitter->setStretchFactor(2, 5);
  // The panes start at 440, 340 and 720 pixels, and extra width is shared 3:2:5.
  splitter->setSizes({440, 340, 720});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(splitter);
  resize(1400, 860);

  // This needs btnFillPages_ and edtPages_, so it must come after CreateFilesPanel. In read-only
  // mode the button is hidden and the page box is read-only on the window background.
  if (readOnly_) {
    btnFillPages_->hide();
    edtPages_->setReadOnly(true);
    edtPages_->setStyleSheet(QStringLiteral("QLineEdit { background: palette(window); }"));
  }
}

TfrmTbxy::~TfrmTbxy() = default;

QWidget* TfrmTbxy::CreateTreePanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pnlSteps"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(Caption("评标步骤：", panel));
  tvPbbz_ = new QTreeWidget(panel);
  tvPbbz_->setObjectName(QStringLiteral("tvPbbz"));
  tvPbbz_->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("内容")});
  tvPbbz_->setSelectionMode(QAbstractItemView::SingleSelection);
  tvPbbz_->setAlternatingRowColors(true);
  tvPbbz_->header()->setStretchLastSection(true);
  tvPbbz_->setColumnWidth(0, 230);
  column->addWidget(tvPbbz_, 1);
  // Every change of tree row resets the page box and asks response_ whether pages can be filled.
  connect(tvPbbz_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { TreeRowSelected(current); });
  return panel;
}

QWidget* TfrmTbxy::CreateFilesPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pnlFiles"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);

  auto* pageRow = new QHBoxLayout;
  pageRow->addWidget(new QLabel(QStringLiteral("对应页码："), panel));
  edtPages_ = new QLineEdit(panel);
  edtPages_->setObjectName(QStringLiteral("edtPages"));
  pageRow->addWidget(edtPages_, 1);
  btnFillPages_ = new QPushButton(QStringLiteral("填写对应页码"), panel);
  btnFillPages_->setObjectName(QStringLiteral("btnFillPages"));
  btnFillPages_->setEnabled(false);
  // Not auto-default, so Enter in the page box reaches returnPressed and not a button.
  btnFillPages_->setAutoDefault(false);
  pageRow->addWidget(btnFillPages_);
  column->addLayout(pageRow);
  connect(btnFillPages_, &QPushButton::clicked, this, &TfrmTbxy::btnFillPagesClick);
  // Enter in the page box fills the pages in, as the button would; it never closes the dialog.
  connect(edtPages_, &QLineEdit::returnPressed, this, [this] {
    // When the button is hidden (read-only) or disabled (no fillable row chosen), Enter does
    // nothing.
    if (btnFillPages_->isVisible() && btnFillPages_->isEnabled()) btnFillPagesClick();
  });

  auto* hint = new QLabel(QStringLiteral("页码用英文逗号分隔，英文破折号表示连续页码\n示例：3,6-8,12"), panel);
  hint->setObjectName(QStringLiteral("lblPagesHint"));
  hint->setStyleSheet(QStringLiteral("color: #555555;"));
  column->addWidget(hint);
  column->addSpacing(6);

  column->addWidget(Caption("响应文件列表", panel));
  lvFiles_ = new QTreeWidget(panel);
  lvFiles_->setObjectName(QStringLiteral("lvFiles"));
  lvFiles_->setHeaderLabels({QStringLiteral("页码"), QStringLiteral("文件")});
  lvFiles_->setRootIsDecorated(false);
  lvFiles_->setSelectionMode(QAbstractItemView::SingleSelection);
  lvFiles_->setColumnWidth(kPagesColumn, 150);
  lvFiles_->header()->setStretchLastSection(true);
  // The delegate reads response_ each time it paints, so a viewport repaint is enough after
  // response_ changes.
  lvFiles_->setItemDelegateForColumn(
      kPagesColumn,
      new PageListDelegate([this](int row) { return response_.PagePieces(static_cast<std::size_t>(row)); }, lvFiles_));
  lvFiles_->viewport()->installEventFilter(this);
  // Mouse tracking lets moves without a pressed button reach the event filter, which sets the
  // hover cursor.
  lvFiles_->viewport()->setMouseTracking(true);
  column->addWidget(lvFiles_, 1);
  connect(lvFiles_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { FileRowSelected(current); });
  // A click on the row already selected takes its pages into the box again (after a factor
  // was chosen, which empties it); its file is shown already and stays.
  connect(lvFiles_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item == lvFiles_->currentItem()) FileRowSelected(item);
  });
  return panel;
}

void TfrmTbxy::Load(const fs::path& workDir, const fs::path& configFile, const fs::path& tbxyFile) {
  {
    // Signals are blocked while both lists are cleared and rebuilt, so the selection handlers
    // never run on half-built lists. Both are cleared before response_ reloads, so no tree item
    // keeps the address of a row from the old tree.
    const QSignalBlocker treeQuiet(tvPbbz_);
    const QSignalBlocker listQuiet(lvFiles_);
    tvPbbz_->clear();
    lvFiles_->clear();
    response_.Load(workDir, configFile, tbxyFile, readOnly_, ui_);
    FillTree();
    FillFileRows();
  }
  // Selection happens outside the blockers, so choosing the first file fires FileRowSelected and
  // shows its pages and file; an empty list selects nothing.
  if (lvFiles_->topLevelItemCount() > 0) lvFiles_->setCurrentItem(lvFiles_->topLevelItem(0));
}

void TfrmTbxy::FillTree() {
  // A std::function lets the lambda call itself for the children.
  std::function<void(const ResponseTreeRow&, QTreeWidgetItem*)> add = [&](const ResponseTreeRow& row,
                                                                          QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvPbbz_);
    item->setText(0, QStr(row.name));
    item->setText(1, QStr(row.text));
    // The name column's tooltip shows the code and name joined by a space.
    item->setToolTip(0, QStr(row.code + " " + row.name));
    if (!row.text.empty()) item->setToolTip(1, QStr(row.text));
    // The address of the row inside response_'s tree, which RowOf reads back.
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&row)));
    for (const auto& child : row.children) add(*child, item);
  };
  for (const auto& row : response_.Tree()) add(*row, nullptr);
  tvPbbz_->expandAll();
}

void TfrmTbxy::FillFileRows() {
  // One item per file row in the same order, so item index equals file row index for the delegate,
  // PageAt and FileRowSelected.
  for (std::size_t row = 0; row < response_.FileRows().size(); ++row) {
    auto* item = new QTreeWidgetItem(lvFiles_);
    item->setText(kFileColumn, QStr(response_.FileRowName(row)));
    item->setToolTip(kFileColumn, QStr(response_.FileRowName(row)));
  }
  ShowFileRowPages();
}

void TfrmTbxy::ShowFileRowPages() {
  for (std::size_t row = 0; row < response_.FileRows().size(); ++row) {
    QTreeWidgetItem* item = lvFiles_->topLevelItem(static_cast<int>(row));
    if (!item) continue;
    item->setText(kPagesColumn, QStr(response_.FileRows()[row].pages));
    const QString note = QStr(response_.OutsidePagesNote(row));
    // The tooltip explains pages outside the file when there are any, and otherwise repeats the
    // page list.
    item->setToolTip(kPagesColumn, note.isEmpty() ? item->text(kPagesColumn) : note);
  }
  // Repaints the delegate's cells, whose pieces can change even where the text does not.
  lvFiles_->viewport()->update();
}

void TfrmTbxy::TreeRowSelected(QTreeWidgetItem* item) {
  // The box and button are reset first and then take their new state only from response_'s answer.
  btnFillPages_->setEnabled(false);
  edtPages_->clear();
  bool canFill = false;
  {
    const QSignalBlocker quiet(lvFiles_);
    // A null item (selection cleared) passes a null row. The file list stays silent while
    // response_ takes the row and the page cells are redrawn.
    canFill = response_.SelectTreeRow(RowOf(item));
    ShowFileRowPages();
  }
  btnFillPages_->setEnabled(canFill);
}

void TfrmTbxy::FileRowSelected(QTreeWidgetItem* item) {
  const int row = item ? lvFiles_->indexOfTopLevelItem(item) : -1;
  // Called with −1 as well, so response_ drops its file row when the list has no current item.
  response_.SelectFileRow(row);
  if (row < 0) return;
  edtPages_->setText(QStr(response_.FileRows()[row].pages));
  if (const auto file = response_.FileToShow(static_cast<std::size_t>(row))) {
    view_->SetSealMode(PdfSealMode::ReadOnly);
    // The file is reopened only when it differs from the one shown, so clicking the same row again
    // keeps the view's place.
    if (view_->FilePath() != *file) view_->ShowPDFFile(*file);
  } else {
    // A row with no file to show empties the view.
    view_->CloseDocument();
  }
}

void TfrmTbxy::btnFillPagesClick() {
  if (readOnly_) return;
  try {
    // When FillPages returns false, nothing changes, including the text typed in the box.
    if (!response_.FillPages(StdStr(edtPages_->text()))) return;
  } catch (...) {
    // Any exception ends the dialog through Fail, and ExecTbxy rethrows it after exec.
    Fail(std::current_exception());
    return;
  }
  ShowFileRowPages();
  // The box then shows the selected row's pages as response_ now holds them.
  edtPages_->setText(QStr(response_.FileRows()[response_.SelectedFileRow()].pages));
}

std::optional<int> TfrmTbxy::PageAt(const QPoint& viewportPoint) const {
  const QModelIndex index = lvFiles_->indexAt(viewportPoint);
  // Only points in the 页码 column can hit a page.
  if (!index.isValid() || index.column() != kPagesColumn) return std::nullopt;
  const std::vector<PageListPiece> pieces = response_.PagePieces(static_cast<std::size_t>(index.row()));
  // Recomputes the piece layout from the cell's rectangle and the list's font.
  const std::vector<QRect> rects = PieceRects(lvFiles_->visualRect(index), lvFiles_->font(), pieces);
  // A point on a link piece gives that piece's first page; separators and empty space give none.
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (pieces[i].firstPage && rects[i].contains(viewportPoint)) return pieces[i].firstPage;
  return std::nullopt;
}

bool TfrmTbxy::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvFiles_->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // The pointing hand appears only over a link piece.
      if (PageAt(mouse->position().toPoint())) lvFiles_->viewport()->setCursor(Qt::PointingHandCursor);
      else lvFiles_->viewport()->unsetCursor();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // The press has selected the row and put its file in the view; the release goes to the
      // page (once the file is open, if it is still opening).
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const int row = response_.SelectedFileRow();
      const auto page = mouse->button() == Qt::LeftButton ? PageAt(mouse->position().toPoint()) : std::nullopt;
      const auto shown = row >= 0 ? response_.FileToShow(static_cast<std::size_t>(row)) : std::nullopt;
      // Turns the page only for a left-button release on a link in the selected row, and only once
      // the view shows that row's file; otherwise the release is left to the list.
      if (page && shown && lvFiles_->indexAt(mouse->position().toPoint()).row() == row && view_->FilePath() == *shown)
        view_->ShowPage(*page);
    }
  }
  // Events are never consumed here, so the list still handles them too.
  return QDialog::eventFilter(watched, event);
}

void TfrmTbxy::Fail(std::exception_ptr error) {
  // The exception is kept so RethrowError can raise it after exec has returned.
  error_ = std::move(error);
  reject();
}

void TfrmTbxy::RethrowError() const {
  // Does nothing when no error was stored.
  if (error_) std::rethrow_exception(error_);
}

void ExecTbxy(const fs::path& workDir, const fs::path& configFile, const fs::path& tbxyFile, bool readOnly,
              UserInterface& ui, const fs::path& logFile, QWidget* parent) {
  try {
    // PdfPageCount serves as the page counter response_ uses.
    TfrmTbxy dialog(readOnly, ui, PdfPageCount, parent);
    dialog.Load(workDir, configFile, tbxyFile);
    // The dialog opens maximized.
    dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
    dialog.exec();
    // An error from filling pages surfaces here, after the modal loop has ended.
    dialog.RethrowError();
  } catch (const std::exception& error) {
    // Any std::exception from construction, loading, the dialog or the stored error is written to
    // logFile and passed on. Exceptions of other types pass through unlogged.
    WriteAppLogTo(logFile, TbxyErrorLogText(error.what()));
    throw;
  }
}

}  // namespace tbm
