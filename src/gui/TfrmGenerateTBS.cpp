#include "gui/TfrmGenerateTBS.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "certificates/CertDevice.h"
#include "core/Errors.h"
#include "gui/QtText.h"
#include "gui/TfrmWaiting.h"
#include "workspace/BidSession.h"

namespace tbm {

TfrmGenerateTBS::TfrmGenerateTBS(BidSession& bid, CertDevice& key, std::filesystem::path proposedTarget,
                                 UserInterface& ui, QWidget* parent)
    : QDialog(parent), bid_(bid), key_(key), proposedTarget_(std::move(proposedTarget)), ui_(ui) {
  setObjectName(QStringLiteral("TfrmGenerateTBS"));
  setWindowTitle(QStringLiteral("生成正式投标书"));
  lbl1_ = new QLabel(QStringLiteral("请插入数字证书后继续："), this);
  lbl1_->setObjectName(QStringLiteral("lbl1"));
  QFont large = lbl1_->font();
  large.setPixelSize(22);
  large.setBold(true);
  lbl1_->setFont(large);
  auto* target = new QLabel(QStringLiteral("正式投标书：") + QPath(proposedTarget_), this);
  target->setObjectName(QStringLiteral("lblTarget"));
  target->setWordWrap(true);
  chkGenTbs2NoEnc_ = new QCheckBox(QStringLiteral("同时生成不加密投标书"), this);
  chkGenTbs2NoEnc_->setObjectName(QStringLiteral("chkGenTbs2NoEnc"));
  btnGenTBS_ = new QPushButton(QStringLiteral("生成(&G)"), this);
  btnGenTBS_->setObjectName(QStringLiteral("btnGenTBS"));
  btnGenTBS_->setDefault(true);
  btnCancel_ = new QPushButton(QStringLiteral("取消(&C)"), this);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));

  // The two buttons sit centred as a pair, Cancel on the left, 100 pixels apart.
  auto* pnlBtm = new QWidget(this);
  pnlBtm->setObjectName(QStringLiteral("pnlBtm"));
  auto* buttons = new QHBoxLayout(pnlBtm);
  buttons->addStretch();
  buttons->addWidget(btnCancel_);
  buttons->addSpacing(100);
  buttons->addWidget(btnGenTBS_);
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 12);
  layout->addWidget(lbl1_);
  layout->addSpacing(12);
  layout->addWidget(target);
  layout->addSpacing(8);
  layout->addWidget(chkGenTbs2NoEnc_);
  layout->addSpacing(16);
  layout->addWidget(pnlBtm);
  setMinimumWidth(520);

  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnGenTBS_, &QPushButton::clicked, this, &TfrmGenerateTBS::btnGenTBSClick);
}

void TfrmGenerateTBS::btnGenTBSClick() {
  const bool plainCopy = chkGenTbs2NoEnc_->isChecked();
  try {
    bool written = RunWithWaiting(this, windowTitle(), QStringLiteral("正在生成投标书，请等待..."),
                                  [&](const OperationControl& control) {
                                    // Writing and checking take about as long as each other.
                                    output_ = GenerateFormalBidFiles(bid_, key_, proposedTarget_, plainCopy, ui_,
                                                                     ProgressStage(control, 0.0, 0.5));
                                    if (output_)
                                      checks_ = VerifyFormalBid(output_->target, key_, ui_, ProgressStage(control, 0.5, 1.0));
                                    return output_.has_value();
                                  });
    if (written) accept();
    else if (!output_) reject();
  } catch (const CancelledError&) {
    // Stopped by the person: the dialog stays for another try.
  } catch (const std::exception& error) {
    // The generation put the working folder back; the dialog is usable again.
    ui_.ShowMsgBox(error.what(), "生成失败", ErrorFlags());
  }
}

void ShowVerifyReport(const std::vector<VerifyCheck>& checks, const std::filesystem::path& formalBid,
                      QWidget* parent) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("TfrmVerifyReport"));
  dialog.setWindowTitle(QStringLiteral("校验正式投标书"));
  auto* layout = new QVBoxLayout(&dialog);
  int failures = 0;
  for (const auto& check : checks) failures += !check.passed;
  auto* summary = new QLabel(
      (failures ? QStringLiteral("校验未通过：%1 项失败。").arg(failures) : QStringLiteral("校验通过：投标文件可以被正常打开。")) +
          QStringLiteral("\n") + QPath(formalBid),
      &dialog);
  summary->setWordWrap(true);
  layout->addWidget(summary);
  auto* list = new QTreeWidget(&dialog);
  list->setObjectName(QStringLiteral("lvChecks"));
  list->setColumnCount(3);
  list->setHeaderLabels({QStringLiteral("结果"), QStringLiteral("检查项"), QStringLiteral("说明")});
  list->setRootIsDecorated(false);
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& check : checks) {
      if (check.passed != (pass == 1)) continue;
      auto* item = new QTreeWidgetItem(list, {check.passed ? QStringLiteral("通过") : QStringLiteral("失败"),
                                              QStr(check.what), QStr(check.detail)});
      item->setForeground(0, check.passed ? QColor(0, 128, 0) : QColor(200, 0, 0));
      item->setToolTip(2, QStr(check.detail));
    }
  list->header()->resizeSection(0, 60);
  list->header()->resizeSection(1, 260);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog.resize(860, 520);
  dialog.exec();
}

}  // namespace tbm
