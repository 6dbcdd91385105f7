/*
 * Switches the page between a notice label and a viewer made on first use. ShowQDFile judges the
 * file's standard first: only a Zhejiang file goes to the viewer, and any other file gets the
 * notice for its standard.
 */
#include "gui/quantities/TQDPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "gui/QtText.h"
#include "gui/quantities/TfrmQDView.h"
#include "quantities/QDStandard.h"
#include "quantities/QDView.h"

namespace tbm {

TQDPage::TQDPage(UserInterface& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  setObjectName(QStringLiteral("qdPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlGCLQDTips_ = new QLabel(this);
  pnlGCLQDTips_->setObjectName(QStringLiteral("pnlGCLQDTips"));
  pnlGCLQDTips_->setAlignment(Qt::AlignCenter);
  pnlGCLQDTips_->setWordWrap(true);
  QFont font;
  // The families are tried in order, so a CJK face is still found where the first ones are
  // missing.
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(37);
  font.setBold(true);
  pnlGCLQDTips_->setFont(font);
  pnlGCLQDTips_->hide();
  layout->addWidget(pnlGCLQDTips_);
}

void TQDPage::ShowNotice(const QString& text) {
  // viewer_ stays null until the first Zhejiang file, so there may be nothing to hide.
  if (viewer_) viewer_->hide();
  pnlGCLQDTips_->setText(text);
  pnlGCLQDTips_->show();
}

void TQDPage::ShowQDFile(const std::filesystem::path& file) {
  const QDStandard standard = GetQDStandard(file, &ui_);
  if (standard != QDStandard::Zhejiang) {
    ShowNotice(QStr(QDNoticeFor(standard)));
    return;
  }
  pnlGCLQDTips_->hide();
  if (!viewer_) {
    viewer_ = new TfrmQDView(ui_, this);
    // Added below the hidden notice label, in the same layout.
    layout()->addWidget(viewer_);
  }
  viewer_->show();
  viewer_->LoadQDFile(file);
}

}  // namespace tbm
