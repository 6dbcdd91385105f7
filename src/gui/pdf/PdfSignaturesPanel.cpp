/*
 * Fills the signatures panel, doing the slow reading on a thread of its own. Read clears the
 * panel, bumps the generation and starts one worker that loads the trusted authorities and reads
 * the file's signatures, then posts an Outcome back to the window's thread through a queued call.
 * Finished drops outcomes whose generation is no longer current, joins the finished thread, and
 * builds one bold row per signature with its detail rows beneath, then writes the status line.
 * Clear and the destructor join any worker before anything else, so only one reading exists at a
 * time. Clicks on any row send the signature's page out as pageWanted.
 */
#include "gui/pdf/PdfSignaturesPanel.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

#include "core/Errors.h"
#include "gui/QtText.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Item data role holding the signature's page (from 1, 0 or less when none). It is set on every
// row of a signature, so a click on a detail row goes to the same page as a click on the signer's
// row.
constexpr int kPageRole = Qt::UserRole;

// Sorts the listed states into three colours: green for the valid ones, amber for an untrusted
// certificate or a modification after signing, red for a change after signing or an invalid
// signature. A value outside these cases gets a default, invalid QColor.
QColor StateColour(PdfSignatureState state) {
  switch (state) {
    case PdfSignatureState::Valid:
    case PdfSignatureState::ValidNotChecked: return QColor(0, 120, 40);
    case PdfSignatureState::CertificateNotTrusted:
    case PdfSignatureState::ModifiedAfterSigning: return QColor(190, 110, 0);
    case PdfSignatureState::ChangedAfterSigning:
    case PdfSignatureState::NotValid: return QColor(200, 0, 0);
  }
  return QColor();
}

// A round mark in the state's colour before the signer's name.
QIcon StateIcon(PdfSignatureState state) {
  // A 12-pixel transparent square holding a 10-pixel circle inset by one pixel, which leaves room
  // for the antialiased edge.
  QPixmap mark(12, 12);
  mark.fill(Qt::transparent);
  QPainter painter(&mark);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(StateColour(state));
  painter.drawEllipse(1, 1, 10, 10);
  return QIcon(mark);
}

}  // namespace

// The status label sits above the list, and the list takes all spare height (stretch 1). Both a
// click and an activation lead to RowClicked.
PdfSignaturesPanel::PdfSignaturesPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pnlPdfSignatures"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("lblPdfSignatures"));
  status_->setWordWrap(true);
  layout->addWidget(status_);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("tvPdfSignatures"));
  list_->setColumnCount(1);
  list_->setHeaderHidden(true);
  list_->setUniformRowHeights(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setTextElideMode(Qt::ElideMiddle);
  layout->addWidget(list_, 1);
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { RowClicked(item); });
  connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { RowClicked(item); });
}

PdfSignaturesPanel::~PdfSignaturesPanel() { StopReading(); }

// Blocks until the worker, if any, has returned. Read relies on this: assigning a new std::thread
// to a thread_ that is still joinable would terminate the program.
void PdfSignaturesPanel::StopReading() {
  // The reading has no way to stop half-way; it ends with the file (hashing it at disk speed).
  if (thread_.joinable()) thread_.join();
  reading_ = false;
}

// Waits for any reading under way, then bumps generation_. That reading's queued Finished may
// still arrive afterwards and is then ignored.
void PdfSignaturesPanel::Clear() {
  StopReading();
  ++generation_;
  rows_.clear();
  list_->clear();
  status_->clear();
}

void PdfSignaturesPanel::Read(const fs::path& pdf, const fs::path& trustedCaFile) {
  Clear();
  // Copied into the worker so its answer can be matched against generation_ when it comes back.
  const int generation = generation_;
  reading_ = true;
  status_->setText(QStringLiteral("正在验证签名……"));
  // The paths are captured by copy, so the caller's objects need not outlive the worker.
  thread_ = std::thread([this, pdf, trustedCaFile, generation] {
    Outcome outcome;
    TrustedCertificates trusted;
    // An unreadable file of authorities does not stop the reading. trusted keeps its default
    // value, and the error becomes a note for the status line.
    try {
      if (!trustedCaFile.empty()) trusted = TrustedCertificates::FromPemFile(trustedCaFile);
    } catch (const std::exception& error) {
      outcome.trustNote =
          QStringLiteral("受信任的证书无法读取（%1），未检查签名人证书。").arg(QString::fromStdString(error.what()));
    }
    try {
      outcome.rows = ReadPdfSignatures(pdf, trusted);
    } catch (const std::exception& error) {
      outcome.failure = QString::fromStdString(error.what());
    }
    // Hands the outcome to the window's thread; the worker touches no widget itself.
    QMetaObject::invokeMethod(
        this, [this, generation, outcome] { Finished(generation, outcome); }, Qt::QueuedConnection);
  });
}

void PdfSignaturesPanel::Finished(int generation, const Outcome& outcome) {
  // The answer belongs to a Read that a Clear or a later Read has replaced.
  if (generation != generation_) return;
  // The worker posted this outcome as its last step, so this join does not wait for the reading
  // itself.
  StopReading();
  rows_ = outcome.rows;
  list_->clear();
  for (const PdfSignatureInfo& signature : rows_) {
    const PdfSignatureState state = signature.State();
    // The signer's row. The five detail rows below it follow the order of the Detail enum, which
    // is what makes child(DetailState) the state row.
    auto* item = new QTreeWidgetItem(list_, {QStr(signature.signerName)});
    QFont bold = item->font(0);
    bold.setBold(true);
    item->setFont(0, bold);
    item->setIcon(0, StateIcon(state));
    // A page of 0 or less means the signature has no page. Such a row stores that value under
    // kPageRole, so clicking it asks for no page.
    const QString page = signature.page > 0 ? QStringLiteral("第 %1 页").arg(signature.page) : QStringLiteral("无");
    const QStringList details = {
        QStringLiteral("单位：") + QStr(signature.organisation),
        QStringLiteral("签名时间：") + QStr(signature.signingTime),
        QStringLiteral("页码：") + page,
        QStringLiteral("状态：") + QStr(PdfSignatureStateText(signature)),
        QStringLiteral("覆盖整个文件：") + (signature.coversWholeFile ? QStringLiteral("是") : QStringLiteral("否")),
    };
    for (const QString& detail : details) new QTreeWidgetItem(item, {detail});
    // Only the state detail is coloured like the icon.
    item->child(DetailState)->setForeground(0, StateColour(state));
    QString tip = QStr(signature.fieldName);
    if (!signature.detail.empty()) tip += QLatin1Char('\n') + QStr(signature.detail);
    // The field name, with any detail on a second line, becomes the tooltip of the signer's row
    // and of its state row.
    for (QTreeWidgetItem* row : {item, item->child(DetailState)}) row->setToolTip(0, tip);
    item->setData(0, kPageRole, signature.page);
    for (int i = 0; i < item->childCount(); ++i) item->child(i)->setData(0, kPageRole, signature.page);
    item->setExpanded(true);
  }
  QString text;
  // A failure takes the first line even though rows_ is then empty. Otherwise the line gives
  // either the no-signatures text or the count.
  if (!outcome.failure.isEmpty()) text = QStringLiteral("无法读取签名：%1").arg(outcome.failure);
  else if (rows_.empty()) text = QStringLiteral("本文件没有签名。");
  else text = QStringLiteral("共 %1 个签名").arg(rows_.size());
  // Each signature modified after signing adds its own warning line, numbered by signature.index,
  // below the first line.
  for (const PdfSignatureInfo& signature : rows_)
    if (signature.State() == PdfSignatureState::ModifiedAfterSigning)
      text +=
          QStringLiteral("\n警告：第 %1 个签名：%2").arg(signature.index).arg(QStr(PdfSignatureStateText(signature)));
  if (!outcome.trustNote.isEmpty()) text += QLatin1Char('\n') + outcome.trustNote;
  status_->setText(text);
  // Also emitted after a failure, then with a count of 0.
  emit signaturesRead(static_cast<int>(rows_.size()));
}

void PdfSignaturesPanel::RowClicked(QTreeWidgetItem* item) {
  // A null item and a row without a page both give 0, and then nothing is emitted.
  const int page = item ? item->data(0, kPageRole).toInt() : 0;
  if (page > 0) emit pageWanted(page);
}

}  // namespace tbm
