/*
 * Puts the PDF view together: a tool row, a hidden find bar, and a splitter holding the pages area
 * and the signatures panel. The view keeps little document state of its own. It forwards commands
 * to PdfPagesArea and refreshes its boxes and buttons from that area's signals. Once the area
 * reports a document shown, the panel reads its signatures against trustedCaFile_. Sealing is
 * steered by sealMode_: StartSealing checks the mode, asks for confirmation of a seal across
 * pages, and lets slots of sealPlacementStarting refuse. A placed seal comes back as a SealRequest
 * in millimetres.
 */
#include "gui/pdf/PdfView.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "core/UserInterface.h"
#include "gui/QtText.h"
#include "gui/pdf/PdfSignaturesPanel.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// A point is 1/72 inch, so 1 point is 25.4/72, about 0.3528 mm.
constexpr double kMmPerPoint = 25.4 / 72.0;
// The pause after typing before a search starts, in milliseconds.
constexpr int kFindDelayMs = 300;
const char* const kAcrossQuestion = "骑缝章盖在每一页的右边缘，每页一片，合为一个签名。\r\n确定加盖骑缝章吗？";
const char* const kPlacingHint = "在页面上单击放置印章，按 Esc 取消";
const char* const kPlacingAcrossHint = "上下移动选择骑缝章的高度，单击放置，按 Esc 取消";

// The zoom box's fixed entries, in their order.
const QString kFitWidth = QStringLiteral("适合宽度");
const QString kFitPage = QStringLiteral("适合页面");
// Listed after the two fit entries; UpdateZoomBox relies on those two being indexes 0 and 1.
const int kZoomChoices[] = {25, 50, 75, 100, 125, 150, 200, 300, 400};

QToolButton* ToolButton(const char* name, const QString& text, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(text);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// pages_ and signatures_ are created before CreateTools and CreateFindBar, because those connect
// their buttons to pages_.
PdfView::PdfView(UserInterface& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  setObjectName(QStringLiteral("PdfView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pages_ = new PdfPagesArea(this);
  signatures_ = new PdfSignaturesPanel(this);
  layout->addWidget(CreateTools());
  layout->addWidget(CreateFindBar());
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("splPdf"));
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(pages_);
  splitter_->addWidget(signatures_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  // Starting widths. The pages take all extra width (stretch 1), and the panel stays hidden until
  // signatures are found or the user asks for it.
  splitter_->setSizes({700, 330});
  signatures_->hide();
  layout->addWidget(splitter_, 1);
  CreateActions();

  connect(pages_, &PdfPagesArea::documentOpened, this, &PdfView::DocumentOpened);
  // The pages area counts pages from 0, and this signal counts from 1.
  connect(pages_, &PdfPagesArea::currentPageChanged, this, [this](int index) {
    UpdatePageBox();
    emit currentPageChanged(index + 1);
  });
  connect(pages_, &PdfPagesArea::zoomChanged, this, &PdfView::UpdateZoomBox);
  connect(pages_, &PdfPagesArea::findStatusChanged, this, &PdfView::UpdateFindStatus);
  connect(pages_, &PdfPagesArea::sealPlaced, this, &PdfView::SealPlaced);
  connect(pages_, &PdfPagesArea::placementEnded, this, &PdfView::PlacementEnded);
  connect(signatures_, &PdfSignaturesPanel::pageWanted, this, &PdfView::ShowPage);
  connect(signatures_, &PdfSignaturesPanel::signaturesRead, this, &PdfView::SignaturesFound);

  // Brings the buttons and boxes in line with having no document.
  UpdateSealButtons();
  UpdatePageBox();
  UpdateZoomBox();
}

PdfView::~PdfView() = default;

QWidget* PdfView::CreateTools() {
  auto* tools = new QWidget(this);
  tools->setObjectName(QStringLiteral("pnlPdfTools"));
  auto* row = new QHBoxLayout(tools);
  row->setContentsMargins(6, 3, 6, 3);

  btnSeal_ = new QPushButton(QStringLiteral("盖章"), tools);
  btnSeal_->setObjectName(QStringLiteral("btnSeal"));
  btnSealAcross_ = new QPushButton(QStringLiteral("骑缝章"), tools);
  btnSealAcross_->setObjectName(QStringLiteral("btnSealAcross"));
  for (QPushButton* button : {btnSeal_, btnSealAcross_}) {
    button->setCheckable(true);
    // A disabled button hears no clicks; the filter still sees them, to say why.
    button->installEventFilter(this);
    row->addWidget(button);
  }
  connect(btnSeal_, &QPushButton::clicked, this, [this] { SealButtonClicked(false); });
  connect(btnSealAcross_, &QPushButton::clicked, this, [this] { SealButtonClicked(true); });
  lblHint_ = new QLabel(tools);
  lblHint_->setObjectName(QStringLiteral("lblPdfHint"));
  row->addWidget(lblHint_);
  row->addStretch(1);

  QToolButton* zoomOut = ToolButton("btnPdfZoomOut", QStringLiteral("－"), tools);
  zoomOut->setToolTip(QStringLiteral("缩小 (Ctrl+-)"));
  connect(zoomOut, &QToolButton::clicked, pages_, &PdfPagesArea::ZoomOut);
  row->addWidget(zoomOut);
  cmbZoom_ = new QComboBox(tools);
  cmbZoom_->setObjectName(QStringLiteral("cmbPdfZoom"));
  cmbZoom_->setEditable(true);
  cmbZoom_->setInsertPolicy(QComboBox::NoInsert);
  cmbZoom_->addItem(kFitWidth);
  cmbZoom_->addItem(kFitPage);
  for (int percent : kZoomChoices) cmbZoom_->addItem(QStringLiteral("%1%").arg(percent));
  cmbZoom_->setMinimumContentsLength(6);
  // activated fires when an entry is picked and returnPressed when a value is typed. Both lead to
  // ZoomBoxChosen, which reads the current text.
  connect(cmbZoom_, &QComboBox::activated, this, &PdfView::ZoomBoxChosen);
  connect(cmbZoom_->lineEdit(), &QLineEdit::returnPressed, this, &PdfView::ZoomBoxChosen);
  row->addWidget(cmbZoom_);
  QToolButton* zoomIn = ToolButton("btnPdfZoomIn", QStringLiteral("＋"), tools);
  zoomIn->setToolTip(QStringLiteral("放大 (Ctrl++)"));
  connect(zoomIn, &QToolButton::clicked, pages_, &PdfPagesArea::ZoomIn);
  row->addWidget(zoomIn);
  for (QToolButton* sign : {zoomOut, zoomIn}) {
    QFont large = sign->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setBold(true);
    sign->setFont(large);
  }

  row->addSpacing(12);
  edtPage_ = new QLineEdit(tools);
  edtPage_->setObjectName(QStringLiteral("edtPdfPage"));
  edtPage_->setAlignment(Qt::AlignRight);
  edtPage_->setFixedWidth(56);
  // The top is raised to the page count in UpdatePageBox. It starts at 1 while no document is
  // open.
  pageValidator_ = new QIntValidator(1, 1, edtPage_);
  edtPage_->setValidator(pageValidator_);
  edtPage_->setToolTip(QStringLiteral("页码，回车转到该页"));
  connect(edtPage_, &QLineEdit::returnPressed, this, &PdfView::PageBoxEntered);
  row->addWidget(edtPage_);
  lblPageCount_ = new QLabel(tools);
  lblPageCount_->setObjectName(QStringLiteral("lblPdfPageCount"));
  row->addWidget(lblPageCount_);

  row->addSpacing(12);
  QToolButton* find = ToolButton("btnPdfFind", QStringLiteral("查找"), tools);
  find->setToolTip(QStringLiteral("查找文字 (Ctrl+F)"));
  connect(find, &QToolButton::clicked, this, &PdfView::OpenFindBar);
  row->addWidget(find);
  btnSignatures_ = ToolButton("btnPdfSignatures", QStringLiteral("签名"), tools);
  btnSignatures_->setCheckable(true);
  btnSignatures_->setToolTip(QStringLiteral("显示或隐藏签名列表"));
  // A click stores the user's own choice in panelChosen_, and that choice then overrides the
  // automatic showing after signatures are read.
  connect(btnSignatures_, &QToolButton::clicked, this, [this](bool checked) {
    panelChosen_ = checked;
    ShowSignaturesPanel(checked);
  });
  row->addWidget(btnSignatures_);
  return tools;
}

QWidget* PdfView::CreateFindBar() {
  findBar_ = new QWidget(this);
  findBar_->setObjectName(QStringLiteral("pnlPdfFind"));
  auto* row = new QHBoxLayout(findBar_);
  row->setContentsMargins(6, 2, 6, 2);
  row->addWidget(new QLabel(QStringLiteral("查找："), findBar_));
  edtFind_ = new QLineEdit(findBar_);
  edtFind_->setObjectName(QStringLiteral("edtPdfFind"));
  edtFind_->setClearButtonEnabled(true);
  edtFind_->installEventFilter(this);
  row->addWidget(edtFind_, 1);
  QToolButton* previous = ToolButton("btnPdfFindPrevious", QStringLiteral("上一处"), findBar_);
  QToolButton* next = ToolButton("btnPdfFindNext", QStringLiteral("下一处"), findBar_);
  row->addWidget(previous);
  row->addWidget(next);
  lblFindStatus_ = new QLabel(findBar_);
  lblFindStatus_->setObjectName(QStringLiteral("lblPdfFindStatus"));
  row->addWidget(lblFindStatus_, 1);
  QToolButton* close = ToolButton("btnPdfFindClose", QStringLiteral("×"), findBar_);
  row->addWidget(close);
  findBar_->hide();

  // Searching starts a moment after typing stops, or at once on Enter.
  findDelay_ = new QTimer(this);
  findDelay_->setSingleShot(true);
  findDelay_->setInterval(kFindDelayMs);
  connect(findDelay_, &QTimer::timeout, this, [this] {
    // Searches only when the text differs from the current search, so an edit that restores the
    // same text does not start it again.
    if (edtFind_->text() != pages_->FindText()) pages_->Find(edtFind_->text());
  });
  // Each edit restarts the single-shot timer, so only the pause after the last keystroke triggers
  // a search.
  connect(edtFind_, &QLineEdit::textEdited, findDelay_, qOverload<>(&QTimer::start));
  connect(edtFind_, &QLineEdit::returnPressed, this, &PdfView::FindTextEntered);
  connect(previous, &QToolButton::clicked, pages_, &PdfPagesArea::FindPrevious);
  connect(next, &QToolButton::clicked, pages_, &PdfPagesArea::FindNext);
  connect(close, &QToolButton::clicked, this, &PdfView::CloseFindBar);
  return findBar_;
}

void PdfView::CreateActions() {
  auto add = [this](const QList<QKeySequence>& keys, auto slot) {
    auto* action = new QAction(this);
    action->setShortcuts(keys);
    // The shortcuts fire only while the focus is inside this view or its children.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
  };
  add({QKeySequence::Find}, [this] { OpenFindBar(); });
  add({QKeySequence::FindNext}, [this] { pages_->FindNext(); });
  add({QKeySequence::FindPrevious}, [this] { pages_->FindPrevious(); });
}

// ---- the document ----------------------------------------------------------------------

void PdfView::ShowPDFFile(const fs::path& file) {
  // Clearing first waits out any reading of the previous file and discards what it found. The new
  // file's signatures are read only after documentOpened.
  signatures_->Clear();
  pages_->Open(file);
  UpdateSealButtons();
  UpdatePageBox();
}

void PdfView::CloseDocument() {
  signatures_->Clear();
  pages_->Close();
  UpdateSealButtons();
  UpdatePageBox();
}

void PdfView::Reload(bool keepPosition) {
  pages_->Reload(keepPosition);
  UpdateSealButtons();
}

const fs::path& PdfView::FilePath() const { return pages_->File(); }
bool PdfView::IsShown() const { return pages_->GetState() == PdfPagesArea::State::Shown; }
bool PdfView::IsOpening() const { return pages_->GetState() == PdfPagesArea::State::Loading; }
QString PdfView::Notice() const { return pages_->Notice(); }
int PdfView::PageCount() const { return pages_->PageCount(); }
// The view's public page numbers count from 1, and the pages area's count from 0.
int PdfView::CurrentPage() const { return pages_->CurrentPage() + 1; }
void PdfView::ShowPage(int page) { pages_->ShowPage(page - 1); }
void PdfView::SetZoom(PdfZoomMode mode, double percent) { pages_->SetZoom(mode, percent); }

void PdfView::DocumentOpened(bool shown) {
  UpdateSealButtons();
  UpdatePageBox();
  UpdateZoomBox();
  // Signatures are read only for a document that is shown; a failed open empties the panel.
  if (shown) signatures_->Read(pages_->File(), trustedCaFile_);
  else signatures_->Clear();
  // After a failed open the panel hides, unless the user has made a choice with the toggle.
  if (!shown && !panelChosen_) ShowSignaturesPanel(false);
  emit documentShown(shown);
}

void PdfView::SignaturesFound(int count) {
  // The user's choice wins. Without one, the panel shows only when there is at least one
  // signature, so a count of 0, failures included, hides it.
  ShowSignaturesPanel(panelChosen_.value_or(count > 0));
  emit signaturesRead(count);
}

void PdfView::SetTrustedCaFile(const fs::path& pem) { trustedCaFile_ = pem; }

void PdfView::ShowSignaturesPanel(bool shown) {
  signatures_->setVisible(shown);
  // Keeps the toggle in step when code shows or hides the panel.
  btnSignatures_->setChecked(shown);
}

// isHidden reports the panel's own flag, even while the view itself is not on screen.
bool PdfView::SignaturesPanelShown() const { return !signatures_->isHidden(); }

// ---- tool bar --------------------------------------------------------------------------

void PdfView::UpdatePageBox() {
  const int count = pages_->PageCount();
  edtPage_->setEnabled(count > 0);
  // The top never drops below the validator's bottom of 1. With no document the box is disabled
  // and empty, and the count shows 0.
  pageValidator_->setTop(std::max(count, 1));
  edtPage_->setText(count > 0 ? QString::number(pages_->CurrentPage() + 1) : QString());
  lblPageCount_->setText(QStringLiteral("/ %1").arg(count));
}

void PdfView::PageBoxEntered() {
  bool ok = false;
  const int page = edtPage_->text().toInt(&ok);
  if (ok) ShowPage(page);
  // Rewrites the box from the page the area then reports, so an entry that was not taken does not
  // stay in the box.
  UpdatePageBox();
  pages_->setFocus();
}

void PdfView::UpdateZoomBox() {
  switch (pages_->ZoomMode()) {
    case PdfZoomMode::FitWidth: cmbZoom_->setCurrentIndex(0); break;
    case PdfZoomMode::FitPage: cmbZoom_->setCurrentIndex(1); break;
    case PdfZoomMode::Percent:
      // Index -1 drops the selection, so the edit text can show a percentage that is not in the
      // list. The value is rounded to a whole percent: 136.6 shows as 137%.
      cmbZoom_->setCurrentIndex(-1);
      cmbZoom_->setEditText(QStringLiteral("%1%").arg(std::lround(pages_->ZoomPercent())));
      break;
  }
}

void PdfView::ZoomBoxChosen() {
  const QString text = cmbZoom_->currentText().trimmed();
  if (text == kFitWidth) {
    pages_->SetZoom(PdfZoomMode::FitWidth);
  } else if (text == kFitPage) {
    pages_->SetZoom(PdfZoomMode::FitPage);
  } else {
    bool ok = false;
    // Takes the number with or without a percent sign: "150 %" gives 150. Zero, negative or
    // unreadable text changes nothing, and UpdateZoomBox below then puts the current zoom back in
    // the box.
    const double percent = QString(text).remove(QLatin1Char('%')).trimmed().toDouble(&ok);
    if (ok && percent > 0) pages_->SetZoom(PdfZoomMode::Percent, percent);
  }
  UpdateZoomBox();
  pages_->setFocus();
}

// ---- finding ---------------------------------------------------------------------------

void PdfView::OpenFindBar() {
  findBar_->show();
  edtFind_->setFocus(Qt::ShortcutFocusReason);
  edtFind_->selectAll();
}

void PdfView::CloseFindBar() {
  // Stops a pending delayed search so it cannot start after the bar is gone.
  findDelay_->stop();
  pages_->ClearFind();
  findBar_->hide();
  pages_->setFocus();
}

void PdfView::FindTextEntered() {
  findDelay_->stop();
  // Enter searches at once for new text, and for unchanged text steps to the next match.
  if (edtFind_->text() != pages_->FindText()) pages_->Find(edtFind_->text());
  else pages_->FindNext();
}

void PdfView::UpdateFindStatus() {
  const int hits = pages_->FindHitCount();
  QString text;
  // Empty search text shows nothing. With matches the line gives the current match and the total,
  // with an ellipsis while searching goes on. With no match it shows a searching note until the
  // search ends, then a not-found note.
  if (pages_->FindText().isEmpty()) text.clear();
  else if (hits > 0)
    text = QStringLiteral("第 %1 处，共 %2 处").arg(pages_->FindCurrentNumber()).arg(hits) +
           (pages_->FindRunning() ? QStringLiteral("……") : QString());
  else if (pages_->FindRunning()) text = QStringLiteral("正在查找……");
  else text = QStringLiteral("未找到“%1”").arg(pages_->FindText());
  lblFindStatus_->setText(text);
}

// ---- sealing ---------------------------------------------------------------------------

void PdfView::SetSealMode(PdfSealMode mode, const QString& unavailableReason) {
  // Leaving the Sealing mode ends any placement under way before the buttons are refreshed.
  if (mode != PdfSealMode::Sealing) pages_->CancelPlacement();
  sealMode_ = mode;
  unavailableReason_ = unavailableReason;
  UpdateSealButtons();
}

void PdfView::SetSealPicture(const std::string& png, double widthMm) {
  sealPng_ = png;
  // The PNG bytes are kept as given for SealRequest, and the decoded image goes to BeginPlacement.
  // Bytes that cannot be decoded leave a null QImage.
  sealImage_ = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
  sealWidthMm_ = widthMm;
}

void PdfView::UpdateSealButtons() {
  // ReadOnly hides both buttons, and every other mode shows them. They are enabled only in Sealing
  // with a document shown. Unavailable puts its reason in the tooltip.
  const bool offered = sealMode_ != PdfSealMode::ReadOnly;
  const bool possible = sealMode_ == PdfSealMode::Sealing && IsShown();
  const QString tip = sealMode_ == PdfSealMode::Unavailable ? unavailableReason_ : QString();
  for (QPushButton* button : {btnSeal_, btnSealAcross_}) {
    button->setVisible(offered);
    button->setEnabled(possible);
    button->setToolTip(tip);
    // Both are unchecked first, then the one placing, if any, is checked again. A click on a
    // checkable button has already toggled its own state.
    button->setChecked(false);
  }
  btnSeal_->setChecked(pages_->Placing() && !placingAcross_);
  btnSealAcross_->setChecked(pages_->Placing() && placingAcross_);
  lblHint_->setText(pages_->Placing() ? QString::fromUtf8(placingAcross_ ? kPlacingAcrossHint : kPlacingHint)
                                      : QString());
}

void PdfView::SealButtonClicked(bool across) {
  // A click while placing always cancels. A click on the other button then goes on to start that
  // kind of seal.
  if (pages_->Placing()) {
    // A second click on the pressed button gives up.
    const bool same = across == placingAcross_;
    pages_->CancelPlacement();
    if (same) return;
  }
  StartSealing(across);
}

void PdfView::StartSealing(bool across) {
  if (sealMode_ == PdfSealMode::Unavailable) return RefuseSealing();
  if (sealMode_ != PdfSealMode::Sealing || !IsShown()) return UpdateSealButtons();
  // A seal across pages needs Yes to the confirmation; any other answer starts nothing.
  if (across && ui_.ShowMsgBox(kAcrossQuestion, "骑缝章", YesNoFlags()) != MsgResult::Yes) return UpdateSealButtons();
  // Cleared before the signal so that a slot can call CancelSealing during the emit. The flag is
  // read as soon as the emit returns.
  startRefused_ = false;
  emit sealPlacementStarting(across);
  if (startRefused_) return UpdateSealButtons();  // a slot gave up (no key, PIN cancelled)
  // Set before BeginPlacement, because UpdateSealButtons chooses the checked button and the hint
  // from it.
  placingAcross_ = across;
  pages_->BeginPlacement(across, sealImage_, sealWidthMm_);
  UpdateSealButtons();
}

void PdfView::RefuseSealing() { ui_.ShowMsgBox(StdStr(unavailableReason_), "禁止盖章", ErrorFlags()); }

// Sets startRefused_ for a StartSealing under way and ends any placement.
void PdfView::CancelSealing() {
  startRefused_ = true;
  pages_->CancelPlacement();
}
bool PdfView::IsPlacingSeal() const { return pages_->Placing(); }

void PdfView::SealPlaced(int page, QPointF points, bool across) {
  SealRequest request;
  // The request counts pages from 1 and gives its position in millimetres: 72 points become 25.4
  // mm.
  request.page = page + 1;
  request.xMm = points.x() * kMmPerPoint;
  request.yMm = points.y() * kMmPerPoint;
  request.across = across;
  request.sealPng = sealPng_;
  request.sealWidthMm = sealWidthMm_;
  emit sealRequested(request);
}

void PdfView::PlacementEnded() { UpdateSealButtons(); }

bool PdfView::eventFilter(QObject* watched, QEvent* event) {
  const bool sealButton = watched == btnSeal_ || watched == btnSealAcross_;
  // In Unavailable mode a press on a seal button is swallowed and answered with the reason.
  if (sealButton && event->type() == QEvent::MouseButtonPress && sealMode_ == PdfSealMode::Unavailable) {
    RefuseSealing();
    return true;
  }
  if (watched == edtFind_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Esc in the find box closes the bar. Shift+Enter goes to the previous match, and plain Enter
    // passes on to returnPressed.
    if (key->key() == Qt::Key_Escape) {
      CloseFindBar();
      return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ShiftModifier)) {
      pages_->FindPrevious();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tbm
