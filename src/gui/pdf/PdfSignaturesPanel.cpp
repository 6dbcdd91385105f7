#include "gui/pdf/PdfSignaturesPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

#include "core/Errors.h"
#include "gui/QtText.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr int kPageRole = Qt::UserRole;

QColor StateColour(PdfSignatureState state) {
  switch (state) {
    case PdfSignatureState::Valid:
    case PdfSignatureState::ValidNotChecked: return QColor(0, 120, 40);
    case PdfSignatureState::CertificateNotTrusted: return QColor(190, 110, 0);
    case PdfSignatureState::ChangedAfterSigning:
    case PdfSignatureState::NotValid: return QColor(200, 0, 0);
  }
  return QColor();
}

}  // namespace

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
  list_->setColumnCount(ColumnCount);
  list_->setHeaderLabels({QStringLiteral("签名人"), QStringLiteral("单位"), QStringLiteral("签名时间"), QStringLiteral("页码"),
                          QStringLiteral("状态"), QStringLiteral("覆盖整个文件")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(list_, 1);
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { RowClicked(item); });
  connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { RowClicked(item); });
}

PdfSignaturesPanel::~PdfSignaturesPanel() { StopReading(); }

void PdfSignaturesPanel::StopReading() {
  // The reading has no way to stop half-way; it ends with the file (hashing it at disk speed).
  if (thread_.joinable()) thread_.join();
  reading_ = false;
}

void PdfSignaturesPanel::Clear() {
  StopReading();
  ++generation_;
  rows_.clear();
  list_->clear();
  status_->clear();
}

void PdfSignaturesPanel::Read(const fs::path& pdf, const fs::path& trustedCaFile) {
  Clear();
  const int generation = generation_;
  reading_ = true;
  status_->setText(QStringLiteral("正在验证签名……"));
  thread_ = std::thread([this, pdf, trustedCaFile, generation] {
    Outcome outcome;
    TrustedCertificates trusted;
    try {
      if (!trustedCaFile.empty()) trusted = TrustedCertificates::FromPemFile(trustedCaFile);
    } catch (const std::exception& error) {
      outcome.trustNote = QStringLiteral("受信任的证书无法读取（%1），未检查签名人证书。").arg(QString::fromStdString(error.what()));
    }
    try {
      outcome.rows = ReadPdfSignatures(pdf, trusted);
    } catch (const std::exception& error) {
      outcome.failure = QString::fromStdString(error.what());
    }
    QMetaObject::invokeMethod(this, [this, generation, outcome] { Finished(generation, outcome); }, Qt::QueuedConnection);
  });
}

void PdfSignaturesPanel::Finished(int generation, const Outcome& outcome) {
  if (generation != generation_) return;
  StopReading();
  rows_ = outcome.rows;
  list_->clear();
  for (const PdfSignatureInfo& signature : rows_) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(ColSigner, QStr(signature.signerName));
    item->setText(ColOrganisation, QStr(signature.organisation));
    item->setText(ColTime, QStr(signature.signingTime));
    item->setText(ColPage, signature.page > 0 ? QString::number(signature.page) : QString());
    item->setText(ColState, QStr(PdfSignatureStateText(signature.State())));
    item->setForeground(ColState, StateColour(signature.State()));
    item->setText(ColCoversFile, signature.coversWholeFile ? QStringLiteral("是") : QStringLiteral("否"));
    item->setData(0, kPageRole, signature.page);
    QString tip = QStr(signature.fieldName);
    if (!signature.detail.empty()) tip += QLatin1Char('\n') + QStr(signature.detail);
    for (int column = 0; column < ColumnCount; ++column) item->setToolTip(column, tip);
  }
  QString text;
  if (!outcome.failure.isEmpty()) text = QStringLiteral("无法读取签名：%1").arg(outcome.failure);
  else if (rows_.empty()) text = QStringLiteral("本文件没有签名。");
  else text = QStringLiteral("共 %1 个签名").arg(rows_.size());
  if (!outcome.trustNote.isEmpty()) text += QLatin1Char('\n') + outcome.trustNote;
  status_->setText(text);
  emit signaturesRead(static_cast<int>(rows_.size()));
}

void PdfSignaturesPanel::RowClicked(QTreeWidgetItem* item) {
  const int page = item ? item->data(0, kPageRole).toInt() : 0;
  if (page > 0) emit pageWanted(page);
}

}  // namespace tbm
