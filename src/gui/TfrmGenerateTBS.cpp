#include "gui/TfrmGenerateTBS.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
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
    // The generation checks what it wrote before it gives it its name; without an output it
    // has told the person why (a cancelled PIN question excepted), and there is nothing more
    // to do here.
    bool written = RunWithWaiting(
        this, windowTitle(), QStringLiteral("正在生成投标书，请等待..."), [&](const OperationControl& control) {
          output_ = GenerateFormalBidFiles(bid_, key_, proposedTarget_, plainCopy, ui_, control);
          return output_.has_value();
        });
    if (written) accept();
    else reject();
  } catch (const CancelledError&) {
    // Stopped by the person: the dialog stays for another try.
  } catch (const std::exception& error) {
    // The generation put the working folder back; the dialog is usable again.
    ui_.ShowMsgBox(error.what(), "生成失败", ErrorFlags());
  }
}

}  // namespace tbm
