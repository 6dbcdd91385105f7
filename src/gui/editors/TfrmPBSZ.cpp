/*
 * Shows an evaluation method file, read-only, on three tabs. ShowEvaluationMethod loads an
 * EvaluationMethodView, clears every widget and fills the method list. Only when the view has a
 * current method does it go on to fill the attribute boxes, step checkboxes and standards tree,
 * then the shortlisting tree, then the bid-opening boxes and list. The two method trees are built
 * recursively from the view's rows, with header rows marked in a hidden last column; only the
 * standards tree also paints them in the caption colours. Clear hides the method panel as well, so
 * a file without a current method shows nothing but its list of methods.
 */
#include "gui/editors/TfrmPBSZ.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editors/EvaluationMethod.h"
#include "gui/QtText.h"

namespace tbm {

namespace {

// Caption rows inside the standards tree stand out the way the tendering platform shows them.
const QColor kHeaderBackground(0, 128, 128);
const QColor kHeaderText(Qt::white);

// The five steps are in the order of steps_ and of view.steps. Each name becomes part of a
// checkbox object name, e.g. "chkZGSC", and each caption becomes its label.
constexpr const char* kStepNames[5] = {"ZGSC", "SWB", "JSB", "ZXB", "QT"};
constexpr const char* kStepCaptions[5] = {"资格审查", "商务标", "技术标", "资信标", "其他"};

// The standards tree shares its columns between four levels: subjects put their scoring
// method in JFFS and factors their wording, parameters their title in 取最高分, so those
// columns get the room.
constexpr int kStandardWidths[] = {240, 110, 90, 170, 70, 70, 320, 50, 50, 50, 110};
// ReadOnlyTree indexes each widths array by column, so every array needs at least as many entries
// as its model's column list. The hidden marker column gets no width.
constexpr int kShortlistWidths[] = {160, 200, 80, 480};
constexpr int kOpeningWidths[] = {120, 200, 160, 320};

// Right-aligned, so the captions line up against the boxes in the grid column beside them.
QLabel* Caption(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setReadOnly(true);
  return edit;
}

// A tree for reading: captions from the model and, for trees with header rows, the hidden
// marker column.
QTreeWidget* ReadOnlyTree(const char* name, const std::vector<std::string>& columns, const int* widths, bool marked,
                          QWidget* parent) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(QString::fromLatin1(name));
  QStringList captions;
  for (const auto& column : columns) captions << QStr(column);
  // The extra empty caption makes the marker column, always the last one. AddRows writes into it
  // and it is hidden just below.
  if (marked) captions << QString();
  tree->setColumnCount(captions.size());
  tree->setHeaderLabels(captions);
  if (marked) tree->setColumnHidden(captions.size() - 1, true);
  // Widths are read only for the model's columns.
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) tree->setColumnWidth(i, widths[i]);
  // No edit triggers and at most one selected row: the trees are only for reading.
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setUniformRowHeights(true);
  return tree;
}

// Items without a parent go straight into the tree as top-level rows.
QTreeWidgetItem* NewItem(QTreeWidget* tree, QTreeWidgetItem* parent) {
  return parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
}

// Long wordings are cut by their column; the tooltip shows them whole.
void SetCells(QTreeWidgetItem* item, const std::vector<std::string>& cells) {
  // Cells past the end of the row's vector stay blank, so a row may hold fewer cells than the tree
  // has columns.
  for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
    const QString text = QStr(cells[i]);
    item->setText(i, text);
    if (!text.isEmpty()) item->setToolTip(i, text);
  }
}

void AddRows(QTreeWidget* tree, QTreeWidgetItem* parent, const std::vector<EvaluationMethodView::Row>& rows,
             bool paintHeaders) {
  // In a marked tree this is the hidden marker column; AddRows takes the last column to be that
  // marker.
  const int marker = tree->columnCount() - 1;
  for (const auto& row : rows) {
    QTreeWidgetItem* item = NewItem(tree, parent);
    SetCells(item, row.cells);
    if (row.header) {
      // Every header row gets the marker text whether or not it is painted. Painting covers all
      // columns, the hidden one included.
      item->setText(marker, QString::fromLatin1(TfrmPBSZ::kHeaderMarker));
      if (paintHeaders) {
        for (int column = 0; column < tree->columnCount(); ++column) {
          item->setBackground(column, kHeaderBackground);
          item->setForeground(column, kHeaderText);
        }
      }
    }
    // Children are added under the new item recursively, so the tree nests as deeply as the rows
    // do.
    AddRows(tree, item, row.children, paintHeaders);
  }
}

void FillTree(QTreeWidget* tree, const std::vector<EvaluationMethodView::Row>& rows, bool paintHeaders) {
  // Updates are off during the rebuild, so the tree is repainted once when it is full rather than
  // once per item. expandAll then opens every level.
  tree->setUpdatesEnabled(false);
  tree->clear();
  AddRows(tree, nullptr, rows, paintHeaders);
  tree->expandAll();
  tree->setUpdatesEnabled(true);
}

}  // namespace

TfrmPBSZ::TfrmPBSZ(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TfrmPBSZ"));
  setWindowTitle(QStringLiteral("评标设置"));

  pcPBSZ_ = new QTabWidget(this);
  pcPBSZ_->setObjectName(QStringLiteral("pcPBSZ"));
  pcPBSZ_->setDocumentMode(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pcPBSZ_);

  // Page 1: the method, its attributes and its procedure.
  auto* tsPBBF = new QWidget;
  tsPBBF->setObjectName(QStringLiteral("tsPBBF"));
  pcPBSZ_->addTab(tsPBBF, QStringLiteral("评标办法"));
  auto* page1 = new QVBoxLayout(tsPBBF);
  page1->setContentsMargins(0, 0, 0, 0);
  pnlPBBF_ = new QWidget(tsPBBF);
  pnlPBBF_->setObjectName(QStringLiteral("pnlPBBF"));
  page1->addWidget(pnlPBBF_);

  cbbPBBF_ = new QComboBox(pnlPBBF_);
  cbbPBBF_->setObjectName(QStringLiteral("cbbPBBF"));
  // Disabled: the list only shows which method applies and cannot switch it.
  cbbPBBF_->setEnabled(false);
  cbbPBBF_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cbbPBBF_->setMinimumContentsLength(24);
  edtCODE_ = ReadOnlyEdit("edtCODE", pnlPBBF_);
  edtNAME_ = ReadOnlyEdit("edtNAME", pnlPBBF_);
  edtZBLX_ = ReadOnlyEdit("edtZBLX", pnlPBBF_);
  edtSSJG_ = ReadOnlyEdit("edtSSJG", pnlPBBF_);

  auto* attributes = new QGridLayout;
  attributes->setHorizontalSpacing(8);
  attributes->setVerticalSpacing(6);
  attributes->addWidget(Caption("评标办法：", pnlPBBF_), 0, 0);
  attributes->addWidget(cbbPBBF_, 0, 1, 1, 3, Qt::AlignLeft);
  attributes->addWidget(Caption("评标办法代码：", pnlPBBF_), 1, 0);
  attributes->addWidget(edtCODE_, 1, 1);
  attributes->addWidget(Caption("评标办法名称：", pnlPBBF_), 1, 2);
  attributes->addWidget(edtNAME_, 1, 3);
  attributes->addWidget(Caption("招标类型：", pnlPBBF_), 2, 0);
  attributes->addWidget(edtZBLX_, 2, 1);
  attributes->addWidget(Caption("所属机构：", pnlPBBF_), 2, 2);
  attributes->addWidget(edtSSJG_, 2, 3);
  // The code and name columns share the spare width 1:2, with minimums of 160 and 260 pixels.
  attributes->setColumnStretch(1, 1);
  attributes->setColumnStretch(3, 2);
  attributes->setColumnMinimumWidth(1, 160);
  attributes->setColumnMinimumWidth(3, 260);

  pnlPBLC_ = new QWidget(pnlPBBF_);
  pnlPBLC_->setObjectName(QStringLiteral("pnlPBLC"));
  auto* stepsRow = new QHBoxLayout;
  stepsRow->setSpacing(16);
  stepsRow->addWidget(new QLabel(QStringLiteral("评标流程："), pnlPBLC_));
  // steps_ has exactly five entries, matched index by index to kStepNames, kStepCaptions and
  // view.steps.
  for (int i = 0; i < 5; ++i) {
    steps_[i] = new QCheckBox(QString::fromUtf8(kStepCaptions[i]), pnlPBLC_);
    steps_[i]->setObjectName(QStringLiteral("chk") + QString::fromLatin1(kStepNames[i]));
    steps_[i]->setEnabled(false);
    stepsRow->addWidget(steps_[i]);
  }
  stepsRow->addStretch(1);
  tvPBBZ_ = ReadOnlyTree("tvPBBZ", EvaluationMethodView::StandardColumns(), kStandardWidths, true, pnlPBLC_);
  auto* procedure = new QVBoxLayout(pnlPBLC_);
  procedure->setContentsMargins(0, 0, 0, 0);
  procedure->addLayout(stepsRow);
  procedure->addWidget(tvPBBZ_, 1);

  auto* content = new QVBoxLayout(pnlPBBF_);
  content->setContentsMargins(10, 10, 10, 10);
  content->setSpacing(10);
  content->addLayout(attributes);
  content->addWidget(pnlPBLC_, 1);

  // Page 2: shortlisting methods.
  auto* tsRWFF = new QWidget;
  tsRWFF->setObjectName(QStringLiteral("tsRWFF"));
  pcPBSZ_->addTab(tsRWFF, QStringLiteral("入围方法"));
  tvRWFF_ = ReadOnlyTree("tvRWFF", EvaluationMethodView::ShortlistColumns(), kShortlistWidths, true, tsRWFF);
  auto* page2 = new QVBoxLayout(tsRWFF);
  page2->setContentsMargins(10, 10, 10, 10);
  page2->addWidget(tvRWFF_);

  // Page 3: bid-opening parameters.
  auto* tsKBCS = new QWidget;
  tsKBCS->setObjectName(QStringLiteral("tsKBCS"));
  pcPBSZ_->addTab(tsKBCS, QStringLiteral("开标参数"));
  edtKBCSCODE_ = ReadOnlyEdit("edtKBCSCODE", tsKBCS);
  edtKBCSNAME_ = ReadOnlyEdit("edtKBCSNAME", tsKBCS);
  mmoKBCSTEXT_ = new QPlainTextEdit(tsKBCS);
  mmoKBCSTEXT_->setObjectName(QStringLiteral("mmoKBCSTEXT"));
  mmoKBCSTEXT_->setReadOnly(true);
  // Fixed at five lines of the box's font plus 12 pixels, so the description keeps its height and
  // the list below takes the rest of the page.
  mmoKBCSTEXT_->setFixedHeight(mmoKBCSTEXT_->fontMetrics().lineSpacing() * 5 + 12);
  lvKBCS_ = ReadOnlyTree("lvKBCS", EvaluationMethodView::OpeningColumns(), kOpeningWidths, false, tsKBCS);
  // lvKBCS_ has no marker column and no nesting; FillOpeningPage adds only top-level rows.
  lvKBCS_->setRootIsDecorated(false);
  auto* description = new QGridLayout;
  description->setHorizontalSpacing(8);
  description->addWidget(Caption("开标参数描述代码：", tsKBCS), 0, 0);
  description->addWidget(edtKBCSCODE_, 0, 1);
  description->addWidget(Caption("开标参数描述名称：", tsKBCS), 1, 0);
  description->addWidget(edtKBCSNAME_, 1, 1);
  QLabel* textCaption = Caption("开标参数描述内容：", tsKBCS);
  textCaption->setAlignment(Qt::AlignRight | Qt::AlignTop);
  description->addWidget(textCaption, 2, 0);
  description->addWidget(mmoKBCSTEXT_, 2, 1);
  description->setColumnStretch(1, 1);
  auto* page3 = new QVBoxLayout(tsKBCS);
  page3->setContentsMargins(10, 10, 10, 10);
  page3->setSpacing(10);
  page3->addLayout(description);
  page3->addWidget(lvKBCS_, 1);

  // The viewer starts empty, with the method panel hidden until ShowEvaluationMethod finds a
  // method.
  Clear();
}

void TfrmPBSZ::ShowEvaluationMethod(const std::filesystem::path& pbbfFile, UserInterface& ui) {
  // The view is loaded first; Clear then wipes whatever an earlier call showed.
  const EvaluationMethodView view = LoadEvaluationMethodView(pbbfFile, ui);
  Clear();
  // Each method's name is the item text and its code is carried as the item's data.
  for (const auto& method : view.methods) cbbPBBF_->addItem(QStr(method.name), QStr(method.code));
  cbbPBBF_->setCurrentIndex(view.selected);
  // Without a current method only the list is filled: the method panel stays hidden and the other
  // two tabs stay empty.
  if (!view.HasMethod()) return;
  FillMethodPage(view);
  FillShortlistPage(view);
  FillOpeningPage(view);
}

void TfrmPBSZ::Clear() {
  pnlPBBF_->setVisible(false);
  cbbPBBF_->clear();
  for (QLineEdit* edit : {edtCODE_, edtNAME_, edtZBLX_, edtSSJG_, edtKBCSCODE_, edtKBCSNAME_}) edit->clear();
  for (QCheckBox* step : steps_) step->setChecked(false);
  tvPBBZ_->clear();
  tvRWFF_->clear();
  mmoKBCSTEXT_->clear();
  lvKBCS_->clear();
}

void TfrmPBSZ::FillMethodPage(const EvaluationMethodView& view) {
  pnlPBBF_->setVisible(true);
  edtCODE_->setText(QStr(view.code));
  edtNAME_->setText(QStr(view.name));
  edtZBLX_->setText(QStr(view.tenderType));
  edtSSJG_->setText(QStr(view.organisation));
  for (int i = 0; i < 5; ++i) steps_[i]->setChecked(view.steps[i]);
  // The procedure panel, steps and standards tree alike, shows only when the method has a
  // procedure. Otherwise the standards tree stays as Clear left it.
  pnlPBLC_->setVisible(view.hasProcedure);
  if (view.hasProcedure) FillTree(tvPBBZ_, view.standards, true);
}

// Header rows still get the marker text here but keep the normal colours.
void TfrmPBSZ::FillShortlistPage(const EvaluationMethodView& view) { FillTree(tvRWFF_, view.shortlisting, false); }

void TfrmPBSZ::FillOpeningPage(const EvaluationMethodView& view) {
  edtKBCSCODE_->setText(QStr(view.openingCode));
  edtKBCSNAME_->setText(QStr(view.openingName));
  mmoKBCSTEXT_->setPlainText(QStr(view.openingText));
  // Rows are appended without clearing first, which relies on Clear having emptied the list.
  lvKBCS_->setUpdatesEnabled(false);
  for (const auto& row : view.openingRows) {
    auto* item = new QTreeWidgetItem(lvKBCS_);
    // Each row's cells are copied into strings for SetCells and fill the columns from the left.
    SetCells(item, std::vector<std::string>(row.begin(), row.end()));
  }
  lvKBCS_->setUpdatesEnabled(true);
}

}  // namespace tbm
