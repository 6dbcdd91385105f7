/*
 * Shows one bill-of-quantities file: a tree of the file's project rows on the left and, on the
 * right, one tab for each QDPages() entry, holding either read-only field boxes or a tree grid
 * backed by a TQDRowsModel. All reading runs on one background thread started by StartReading.
 * What that thread finds is queued back to this object through Post, tagged with a generation
 * number, and runs only if no newer read has started. LoadQDFile reads the tree, and TreeRead then
 * has ShowQDNode read the first row's tables. These arrive through Sink, followed by NodeRead and
 * ReadingEnded.
 */
#include "gui/quantities/TfrmQDView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/Errors.h"
#include "core/Paths.h"
#include "core/UserInterface.h"
#include "gui/QtText.h"
#include "gui/quantities/TQDRowsModel.h"
#include "quantities/QDStandard.h"
#include "quantities/XmlStream.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Item data role holding a tree row's path code, which ShowQDNode parses to choose what to read.
constexpr int kPathCodeRole = Qt::UserRole;
constexpr int kLeftPanelWidth = 225;
// Used for any column whose declared width is 0.
constexpr int kUnfixedColumnWidth = 100;

int PageIndex(QDPageId page) { return static_cast<int>(page); }

}  // namespace

// Hands what the reading thread finds to the window, in the order it was found.
class TfrmQDView::Sink : public QDViewSink {
 public:
  // Remembers the generation of the read it serves, so everything it posts is dropped once that
  // read is replaced.
  Sink(TfrmQDView& view, int generation) : view_(view), generation_(generation) {}
  void PageShown(QDPageId page) override {
    view_.Post(generation_, [v = &view_, page] { v->PageShown(page); });
  }
  void FieldsRead(QDPageId page, std::vector<QDFieldValue> values) override {
    // The values sit behind a shared pointer so that copying the std::function that carries them
    // does not copy the vector.
    auto shared = std::make_shared<std::vector<QDFieldValue>>(std::move(values));
    view_.Post(generation_, [v = &view_, page, shared] { v->FieldsRead(page, *shared); });
  }
  void RowsRead(QDPageId page, std::vector<QDRow> rows) override {
    auto shared = std::make_shared<std::vector<QDRow>>(std::move(rows));
    // Moving the rows out is fine because the posted call runs at most once.
    view_.Post(generation_, [v = &view_, page, shared] { v->RowsRead(page, std::move(*shared)); });
  }

 private:
  TfrmQDView& view_;
  const int generation_;
};

TfrmQDView::TfrmQDView(UserInterface& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  setObjectName(QStringLiteral("TfrmQDView"));
  setWindowTitle(QStringLiteral("清单内容查看"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splQD"));
  splitter->setChildrenCollapsible(false);
  CreateLeftPanel(splitter);
  CreateRightPanel(splitter);
  // Only the right side takes extra width when the view grows; the left keeps its width.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({kLeftPanelWidth, 800});
  layout->addWidget(splitter);
}

// The reading thread uses this object, so it is cancelled and joined before any member is
// destroyed.
TfrmQDView::~TfrmQDView() { StopReading(); }

void TfrmQDView::CreateLeftPanel(QSplitter* splitter) {
  auto* panel = new QWidget(splitter);
  panel->setObjectName(QStringLiteral("pnlBQNodes"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new QLabel(QStringLiteral("工程列表："), panel);
  header->setObjectName(QStringLiteral("lblBQNodes"));
  tlBQNodes_ = new QTreeWidget(panel);
  tlBQNodes_->setObjectName(QStringLiteral("tlBQNodes"));
  tlBQNodes_->setColumnCount(1);
  tlBQNodes_->setHeaderLabels({QStringLiteral("工程名称")});
  tlBQNodes_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows stay in the file's order; the path code, not the place on screen, decides what a
  // row opens.
  tlBQNodes_->setSortingEnabled(false);
  // A click shows the row's tables; moving with the keys does not (each showing reads the
  // file), Enter does.
  connect(tlBQNodes_, &QTreeWidget::itemClicked, this, [this] { ShowQDNode(); });
  connect(tlBQNodes_, &QTreeWidget::itemActivated, this, [this] { ShowQDNode(); });
  layout->addWidget(header);
  layout->addWidget(tlBQNodes_);
  panel->resize(kLeftPanelWidth, panel->height());
  splitter->addWidget(panel);
}

void TfrmQDView::CreateRightPanel(QSplitter* splitter) {
  auto* panel = new QWidget(splitter);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* searchRow = new QHBoxLayout;
  edtBQSearch_ = new QLineEdit(panel);
  edtBQSearch_->setObjectName(QStringLiteral("edtBQSearch"));
  edtBQSearch_->setPlaceholderText(QStringLiteral("在当前表格中查找（回车或F3查找下一处）"));
  edtBQSearch_->setClearButtonEnabled(true);
  edtBQSearch_->setMinimumWidth(300);
  edtBQSearch_->setMaximumWidth(420);
  connect(edtBQSearch_, &QLineEdit::returnPressed, this, [this] { FindInCurrentGrid(); });
  // Both shortcuts belong to this widget, so F3 and the find key work wherever the focus is in its
  // window, not only in the search box.
  auto* findNext = new QShortcut(QKeySequence::FindNext, this);
  connect(findNext, &QShortcut::activated, this, [this] { FindInCurrentGrid(); });
  auto* findKey = new QShortcut(QKeySequence::Find, this);
  connect(findKey, &QShortcut::activated, this, [this] {
    edtBQSearch_->setFocus();
    edtBQSearch_->selectAll();
  });
  lblBQStatus_ = new QLabel(panel);
  lblBQStatus_->setObjectName(QStringLiteral("lblBQStatus"));
  searchRow->addWidget(edtBQSearch_);
  searchRow->addWidget(lblBQStatus_, 1);

  pgcBill_ = new QTabWidget(panel);
  pgcBill_->setObjectName(QStringLiteral("pgcBill"));
  pgcBill_->setStyleSheet(QStringLiteral("QTabBar::tab { height: 25px; }"));
  // Each page's widget is stored at PageIndex(page.id), while its tab gets the next tab index.
  // PageShown, ClearPages and FindInCurrentGrid treat the two as the same number, which holds
  // while QDPages() lists the pages in id order.
  for (const QDPageInfo& page : QDPages()) {
    QWidget* widget = page.kind == QDPageKind::Fields ? CreateFieldsPage(page) : CreateGridPage(page);
    widget->setObjectName(QString::fromLatin1(page.objectName));
    pages_[static_cast<std::size_t>(PageIndex(page.id))] = widget;
    pgcBill_->addTab(widget, QString::fromUtf8(page.caption));
  }
  // Every tab starts hidden; PageShown reveals the ones a read reports.
  ClearPages();
  layout->addLayout(searchRow);
  layout->addWidget(pgcBill_);
  splitter->addWidget(panel);
}

QWidget* TfrmQDView::CreateFieldsPage(const QDPageInfo& page) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  auto* grid = new QGridLayout(body);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  // Name-to-widget pairs that FieldsRead fills and ClearPages empties.
  auto& boxes = fieldBoxes_[static_cast<std::size_t>(PageIndex(page.id))];
  int single = 0;
  for (const QDFieldInfo& field : page.fields)
    if (!field.multiLine) ++single;
  // Single-line fields fill two label/box pairs per grid row, so multi-line fields start below
  // them: with 5 single fields those take rows 0 to 2, and the first memo goes to row 3.
  int row = (single + 1) / 2;
  int place = 0;
  for (const QDFieldInfo& field : page.fields) {
    auto* label = new QLabel(QString::fromUtf8(field.name) + QLatin1Char(':'), body);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QWidget* box;
    if (field.multiLine) {
      auto* memo = new QPlainTextEdit(body);
      memo->setReadOnly(true);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      memo->setFixedHeight(90);
      label->setAlignment(Qt::AlignRight | Qt::AlignTop);
      grid->addWidget(label, row, 0);
      // A memo spans the three columns from its box column to the right edge.
      grid->addWidget(memo, row, 1, 1, 3);
      ++row;
      box = memo;
    } else {
      auto* edit = new QLineEdit(body);
      edit->setReadOnly(true);
      // Place 0 goes to columns 0 and 1 of row 0, place 1 to columns 2 and 3, place 2 to row 1,
      // and so on.
      grid->addWidget(label, place / 2, (place % 2) * 2);
      grid->addWidget(edit, place / 2, (place % 2) * 2 + 1);
      ++place;
      box = edit;
    }
    box->setObjectName(QString::fromUtf8(field.name));
    boxes.emplace_back(field.name, box);
  }
  // The stretch row below the last field keeps the fields at the top of the page.
  grid->setRowStretch(row, 1);
  scroll->setWidget(body);
  return scroll;
}

QWidget* TfrmQDView::CreateGridPage(const QDPageInfo& page) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new QTreeView(holder);
  // page.objectName + 2 skips the name's first two characters, so the name must be at least that
  // long.
  view->setObjectName(QStringLiteral("tl") + QString::fromLatin1(page.objectName + 2));
  // The model is a child of the view and is deleted with it; it keeps a reference to page.
  auto* model = new TQDRowsModel(page, view);
  view->setModel(model);
  view->setUniformRowHeights(true);
  view->setAlternatingRowColors(true);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  // Only tree-grid pages show the expand markers at the top level.
  view->setRootIsDecorated(page.kind == QDPageKind::TreeGrid);
  // Nested rows take their indent from the first column, whose width is fixed: keep it small.
  view->setIndentation(12);
  // Columns keep the widths set below instead of the last one filling the rest.
  view->header()->setStretchLastSection(false);
  for (std::size_t i = 0; i < page.columns.size(); ++i)
    view->setColumnWidth(static_cast<int>(i), page.columns[i].width ? page.columns[i].width : kUnfixedColumnWidth);
  layout->addWidget(view);
  const auto index = static_cast<std::size_t>(PageIndex(page.id));
  // Only grid pages set these; field pages leave them null, which RowsRead and FindInCurrentGrid
  // check.
  models_[index] = model;
  grids_[index] = view;
  return holder;
}

// ---- reading off the window's thread -------------------------------------------------------

void TfrmQDView::Post(int generation, std::function<void()> call) {
  QMetaObject::invokeMethod(
      this,
      [this, generation, call = std::move(call)] {
        // The generation is compared when the call runs on the window thread, so results posted
        // just before a new read began are still dropped.
        if (generation == generation_) call();
      },
      Qt::QueuedConnection);
}

void TfrmQDView::StartReading(std::function<void(const OperationControl&, int)> work) {
  // At most one reading thread exists: the previous one is cancelled and joined first.
  StopReading();
  const int generation = ++generation_;
  // Reset only after the join, so the old thread never sees the new read's flag.
  cancel_ = false;
  loading_ = true;
  ShowStatus(QStringLiteral("正在读取清单……"));
  reading_ = std::thread([this, work = std::move(work), generation] {
    OperationControl control;
    control.cancel = &cancel_;
    // Holds the last percent shown and is shared by every copy of the progress function, so a
    // status line is posted only when the whole percent changes: 512 of 2048 gives 25, and later
    // calls stay silent until 26.
    auto percent = std::make_shared<int>(-1);
    control.progress = [this, generation, percent](std::uint64_t done, std::uint64_t total) {
      // A total of 0 counts as 0 percent instead of dividing by zero.
      const int now = total ? static_cast<int>(done * 100 / total) : 0;
      if (now == *percent) return;
      *percent = now;
      Post(generation, [this, now] { ShowStatus(QStringLiteral("正在读取清单…… %1%").arg(now)); });
    };
    std::string failure;
    std::optional<XmlReadError> unreadable;
    try {
      work(control, generation);
    } catch (const CancelledError&) {
      // A cancelled read posts nothing more; StopReading, which cancels it, has already reset
      // loading_.
      return;
    } catch (const XmlReadError& e) {
      unreadable = e;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "读取工程量清单时发生未知错误";
    }
    // Posted after everything work posted, so ReadingEnded runs after the read's last results.
    Post(generation, [this, generation, failure, unreadable] { ReadingEnded(generation, failure, unreadable); });
  });
}

void TfrmQDView::StopReading() {
  cancel_ = true;
  if (reading_.joinable()) reading_.join();
  loading_ = false;
}

void TfrmQDView::ReadingEnded(int, const std::string& failure, const std::optional<XmlReadError>& unreadable) {
  // The thread posted this call as its last step, so the join waits only for it to return.
  if (reading_.joinable()) reading_.join();
  loading_ = false;
  ShowStatus(QString());
  // XML errors get their own report naming file_; any other failure text goes to a message box.
  if (unreadable) ShowXmlLoadFailure(file_, *unreadable, ui_);
  else if (!failure.empty()) ui_.ShowMsgBox(failure, "错误", ErrorFlags());
}

// ---- the project tree -------------------------------------------------------------------

void TfrmQDView::LoadQDFile(const fs::path& file) {
  // The same path is not read again; the tree and the tables stay as they are.
  if (file == file_) return;
  file_ = file;
  // Queued results of the old read are dropped, because StartReading raises the generation before
  // control returns to the event loop.
  StopReading();
  tlBQNodes_->clear();
  ClearPages();
  StartReading([this, file](const OperationControl& control, int generation) {
    // The tree goes behind a shared pointer, as in Sink, so the posted call can be copied cheaply.
    auto root = std::make_shared<QDTreeRow>(LoadQDProjectTree(file, control));
    Post(generation, [this, root] { TreeRead(*root); });
  });
}

void TfrmQDView::TreeRead(const QDTreeRow& root) {
  // Recurses through the whole tree; the root itself becomes the single top-level item.
  std::function<void(const QDTreeRow&, QTreeWidgetItem*)> add = [&](const QDTreeRow& row, QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tlBQNodes_);
    item->setText(0, QStr(row.text));
    item->setToolTip(0, QStr(row.text));
    item->setData(0, kPathCodeRole, QStr(row.pathCode));
    for (const QDTreeRow& child : row.children) add(child, item);
  };
  tlBQNodes_->clear();
  add(root, nullptr);
  tlBQNodes_->expandAll();
  tlBQNodes_->setCurrentItem(tlBQNodes_->topLevelItem(0));
  // This starts the table read for the first row. Its StopReading joins the tree thread, whose
  // ReadingEnded is still queued and is then dropped by the new generation.
  ShowQDNode();
}

// ---- the tables of a row ------------------------------------------------------------------

void TfrmQDView::ShowQDNode() {
  QTreeWidgetItem* item = tlBQNodes_->currentItem();
  // Nothing is read before LoadQDFile or while no row is current.
  if (!item || file_.empty()) return;
  const auto selection = ParsePathCode(StdStr(item->data(0, kPathCodeRole).toString()));
  // A row whose path code ParsePathCode rejects leaves the current tables as they are.
  if (!selection) return;
  // The tabs are hidden and emptied now, and they reappear one by one as the read reports them.
  ClearPages();
  // file_ is copied into the job, so the thread never reads the member.
  StartReading([this, file = file_, selection = *selection](const OperationControl& control, int generation) {
    Sink sink(*this, generation);
    const QDPageId current = LoadQDNode(file, selection, sink, control, kBatchRows);
    Post(generation, [this, current] { NodeRead(current); });
  });
}

void TfrmQDView::ClearPages() {
  // Hides every tab and empties every model and box, so a new read starts from a blank set of
  // pages.
  for (int i = 0; i < kQDPageCount; ++i) {
    pgcBill_->setTabVisible(i, false);
    if (models_[static_cast<std::size_t>(i)]) models_[static_cast<std::size_t>(i)]->Clear();
    for (auto& [name, box] : fieldBoxes_[static_cast<std::size_t>(i)]) {
      if (auto* edit = qobject_cast<QLineEdit*>(box)) edit->clear();
      else if (auto* memo = qobject_cast<QPlainTextEdit*>(box)) memo->clear();
    }
  }
}

void TfrmQDView::PageShown(QDPageId page) {
  const int index = PageIndex(page);
  pgcBill_->setTabVisible(index, true);
  // After ClearPages no tab is visible, so the first page a read reports becomes current; later
  // pages only reveal their tabs.
  if (!pgcBill_->isTabVisible(pgcBill_->currentIndex())) pgcBill_->setCurrentIndex(index);
}

void TfrmQDView::FieldsRead(QDPageId page, const std::vector<QDFieldValue>& values) {
  auto& boxes = fieldBoxes_[static_cast<std::size_t>(PageIndex(page))];
  // Every box with the value's name is filled, not only the first; a value with no matching box is
  // ignored.
  for (const QDFieldValue& value : values)
    for (auto& [name, box] : boxes) {
      if (name != value.name) continue;
      if (auto* edit = qobject_cast<QLineEdit*>(box)) {
        edit->setText(QStr(value.value));
        // Shows a long value from its start rather than its end.
        edit->setCursorPosition(0);
      } else if (auto* memo = qobject_cast<QPlainTextEdit*>(box)) {
        memo->setPlainText(QStr(value.value));
      }
    }
}

void TfrmQDView::RowsRead(QDPageId page, std::vector<QDRow> rows) {
  const auto index = static_cast<std::size_t>(PageIndex(page));
  TQDRowsModel* model = models_[index];
  QTreeView* view = grids_[index];
  // Field pages have no model, so rows sent for them are ignored.
  if (!model) return;
  const int first = model->RowTotal();
  model->Append(std::move(rows));
  // Titles open onto their items, and the other items onto their details; the unit-price
  // analyses under an item stay closed until asked for.
  const bool openAll = page == QDPageId::QTXMQDB;
  // Holds the last parent expanded, so a run of siblings expands it once: new rows 10, 11 and 12
  // under title row 9 make one expand call.
  int opened = -1;
  for (int flat = first; flat < model->RowTotal(); ++flat) {
    const int parent = model->Row(flat).parent;
    if (parent < 0 || parent == opened) continue;
    if (openAll || model->Row(parent).title) {
      view->expand(model->IndexOfRow(parent));
      opened = parent;
    }
  }
}

void TfrmQDView::NodeRead(QDPageId current) {
  const int index = PageIndex(current);
  // The page the read names is chosen only if it was reported; otherwise the first reported page
  // stays current.
  if (pgcBill_->isTabVisible(index)) pgcBill_->setCurrentIndex(index);
}

void TfrmQDView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show, sent by the window system, is ignored; a show by the program focuses the
  // tree and reads the current row's tables again.
  if (event->spontaneous()) return;
  tlBQNodes_->setFocus();
  ShowQDNode();
}

// ---- finding text in the current grid ---------------------------------------------------------

void TfrmQDView::ShowStatus(const QString& text) { lblBQStatus_->setText(text); }

void TfrmQDView::FindInCurrentGrid() {
  const QString text = edtBQSearch_->text().trimmed();
  const int page = pgcBill_->currentIndex();
  // Empty text, or no current tab, does nothing.
  if (text.isEmpty() || page < 0) return;
  TQDRowsModel* model = models_[static_cast<std::size_t>(page)];
  QTreeView* view = grids_[static_cast<std::size_t>(page)];
  if (!model) {
    ShowStatus(QStringLiteral("当前页没有表格可查找"));
    return;
  }
  // The search starts after the current row and wraps, so repeated F3 steps through the matches;
  // with no current row it starts from the first row.
  const auto found = model->FindNext(text, model->FlatRowOf(view->currentIndex()));
  if (!found) {
    ShowStatus(QStringLiteral("未找到“%1”").arg(text));
    return;
  }
  // Every collapsed ancestor is expanded first, so the found row can be shown and scrolled to.
  for (int up = model->Row(*found).parent; up >= 0; up = model->Row(up).parent) view->expand(model->IndexOfRow(up));
  const QModelIndex index = model->IndexOfRow(*found);
  view->setCurrentIndex(index);
  view->scrollTo(index, QAbstractItemView::PositionAtCenter);
  // The count is 1-based over all loaded rows in document order, nested ones included: flat row 41
  // of 120 shows as row 42 of 120. The total can grow while the read still runs.
  ShowStatus(QStringLiteral("找到：第 %1 行（共 %2 行）").arg(*found + 1).arg(model->RowTotal()));
}

}  // namespace tbm
