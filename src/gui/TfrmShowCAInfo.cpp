/*
 * Shows the certificate records loaded from a file in a read-only dialog with one tab per record.
 * Each tab's page holds a panel, and the panel holds a plain-text memo with the record's text. The
 * centred confirm button and the Escape key both accept the dialog, so leaving it by either way
 * never reports a rejection. ShowCertificateInfo builds the dialog on the stack, runs it modally
 * and returns the result of exec.
 */
#include "gui/TfrmShowCAInfo.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "certificates/CertificateRecords.h"
#include "gui/QtText.h"

namespace tbm {

TfrmShowCAInfo::TfrmShowCAInfo(const std::filesystem::path& caInfoFile, UserInterface& ui, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TfrmShowCAInfo"));
  setWindowTitle(QStringLiteral("数字证书信息"));
  auto* pages = new QTabWidget(this);
  pages->setObjectName(QStringLiteral("pgcCAInfo"));
  for (const auto& tab : LoadCertificateRecords(caInfoFile, ui)) {
    auto* page = new QWidget(pages);
    page->setObjectName(QStr(tab.name));
    auto* panel = new QWidget(page);
    // The panel and memo names reuse the record name without its first two characters: a record
    // named "tsAbc" gives "pnlAbc" and "mmoAbc".
    panel->setObjectName(QStringLiteral("pnl") + QStr(tab.name).mid(2));
    auto* memo = new QPlainTextEdit(panel);
    memo->setObjectName(QStringLiteral("mmo") + QStr(tab.name).mid(2));
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Windows line ends are folded to single newlines, so a CR LF pair counts as one line break in
    // the memo.
    memo->setPlainText(QStr(tab.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The page and the panel each get a margin-free vertical layout, so the memo fills its tab
    // edge to edge. The layouts must exist before the layout() calls below, which would otherwise
    // return null.
    for (QWidget* w : {page, panel}) {
      auto* layout = new QVBoxLayout(w);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    page->layout()->addWidget(panel);
    panel->layout()->addWidget(memo);
    // The tab caption comes from the record, separately from the page's object name.
    pages->addTab(page, QStr(tab.caption));
  }
  pages->setCurrentIndex(0);

  auto* pnlBtm = new QWidget(this);
  pnlBtm->setObjectName(QStringLiteral("pnlBtm"));
  auto* buttons = new QHBoxLayout(pnlBtm);
  auto* btnOK = new QPushButton(QStringLiteral("确定"), pnlBtm);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addStretch();
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages, 1);
  layout->addWidget(pnlBtm);
  // The button row keeps its natural height, and the tabs take all the extra space because of
  // their stretch factor of 1.
  resize(620, 460);
}

void TfrmShowCAInfo::keyPressEvent(QKeyEvent* event) {
  // Escape closes the dialog as if confirmed: it only shows.
  if (event->key() == Qt::Key_Escape) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

int ShowCertificateInfo(const std::filesystem::path& caInfoFile, UserInterface& ui, QWidget* parent) {
  TfrmShowCAInfo dialog(caInfoFile, ui, parent);
  return dialog.exec();
}

}  // namespace tbm
