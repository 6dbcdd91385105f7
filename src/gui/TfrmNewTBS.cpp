/*
 * A wizard dialog that takes a tender file, shows the bid file that will be derived from it in the
 * user data folder, and creates that bid behind the waiting window. A tender can arrive from the
 * edit's button, a double-click, or the preset given by RunNewBidWizard, and each of these goes
 * through SetTenderFile and ShowTarget. ShowTarget records which tender text the shown target was
 * computed from. btnOKClick recomputes the target when the text has changed since then, runs
 * CreateBidDocument, and accepts only when it reports success. RunNewBidWizard returns the created
 * path, or an empty path on cancel or when the file is no longer there afterwards.
 */
#include "gui/TfrmNewTBS.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <system_error>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/UserInterface.h"
#include "gui/Icons.h"
#include "gui/QtText.h"
#include "gui/TfrmWaiting.h"
#include "lifecycle/NewBid.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoTender = "请选择已发布的有效招标文件！";

// Puts an icon action at the trailing edge inside the edit, with the name read as Latin-1 and the
// hint as UTF-8. The action is returned so the caller can connect its triggered signal.
QAction* AddEditButton(QLineEdit* edit, const char* name, const QIcon& icon, const char* hint) {
  QAction* action = edit->addAction(icon, QLineEdit::TrailingPosition);
  action->setObjectName(QString::fromLatin1(name));
  action->setToolTip(QString::fromUtf8(hint));
  return action;
}

}  // namespace

TfrmNewTBS::TfrmNewTBS(WorkspaceSetup setup, UserInterface& ui, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup)), ui_(ui) {
  setObjectName(QStringLiteral("TfrmNewTBS"));
  setWindowTitle(QStringLiteral("新建投标书向导"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* banner = new QFrame(this);
  banner->setObjectName(QStringLiteral("pnlTop"));
  // The object-name selector confines the white background and bottom border to the frame itself,
  // so the child labels do not inherit them.
  banner->setStyleSheet(QStringLiteral("#pnlTop { background: #ffffff; border-bottom: 1px solid #cbd5e1; }"));
  auto* bannerIcon = new QLabel(banner);
  bannerIcon->setPixmap(ActionIcon(QStringLiteral("actNewTBS")).pixmap(40, 40));
  auto* lblTitle = new QLabel(QStringLiteral("新建投标书"), banner);
  lblTitle->setObjectName(QStringLiteral("lblTitle"));
  QFont titleFont = lblTitle->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  lblTitle->setFont(titleFont);
  auto* lblHint = new QLabel(QStringLiteral("选择招标人发布的招标文件，程序据此生成可编辑的投标书。"), banner);
  lblHint->setObjectName(QStringLiteral("lblHint"));
  lblHint->setStyleSheet(QStringLiteral("color: #475569;"));
  auto* bannerText = new QVBoxLayout;
  bannerText->setSpacing(2);
  bannerText->addWidget(lblTitle);
  bannerText->addWidget(lblHint);
  auto* bannerLayout = new QHBoxLayout(banner);
  bannerLayout->setContentsMargins(16, 10, 16, 10);
  bannerLayout->setSpacing(12);
  bannerLayout->addWidget(bannerIcon);
  bannerLayout->addLayout(bannerText, 1);

  lblZBWJ_ = new QLabel(QStringLiteral("选择招标文件："), this);
  lblZBWJ_->setObjectName(QStringLiteral("lblZBWJ"));
  edtZBWJ_ = new QLineEdit(this);
  edtZBWJ_->setObjectName(QStringLiteral("edtZBWJ"));
  edtZBWJ_->setPlaceholderText(QStringLiteral("*.zbs 招标文件 或 *.zgy 资格预审文件"));
  // Both edits are filtered so that a double-click acts like the edit's button (see eventFilter).
  edtZBWJ_->installEventFilter(this);
  connect(AddEditButton(edtZBWJ_, "btnZBWJ", ActionIcon(QStringLiteral("actOpen")), "选择已发布的招标文件"),
          &QAction::triggered, this, &TfrmNewTBS::edtZBWJButtonClick);
  lblZBWJ_->setBuddy(edtZBWJ_);

  lblTBWJ_ = new QLabel(QStringLiteral("投标书目标文件："), this);
  lblTBWJ_->setObjectName(QStringLiteral("lblTBWJ"));
  edtTBWJ_ = new QLineEdit(this);
  edtTBWJ_->setObjectName(QStringLiteral("edtTBWJ"));
  // The target edit is read-only, and takes the palette's tooltip colours, so it looks unlike the
  // editable field above it.
  edtTBWJ_->setReadOnly(true);
  QPalette info = edtTBWJ_->palette();
  info.setColor(QPalette::Base, info.color(QPalette::ToolTipBase));
  info.setColor(QPalette::Text, info.color(QPalette::ToolTipText));
  edtTBWJ_->setPalette(info);
  edtTBWJ_->installEventFilter(this);
  connect(AddEditButton(edtTBWJ_, "btnTBWJ", ActionIcon(QStringLiteral("actOpenDataDir")), "打开标书存放默认目录"),
          &QAction::triggered, this, &TfrmNewTBS::edtTBWJButtonClick);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(20, 18, 20, 8);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(12);
  grid->addWidget(lblZBWJ_, 0, 0, Qt::AlignRight);
  grid->addWidget(edtZBWJ_, 0, 1);
  grid->addWidget(lblTBWJ_, 1, 0, Qt::AlignRight);
  grid->addWidget(edtTBWJ_, 1, 1);
  // Captions are right-aligned in column 0, and only the edit column takes the spare width.
  grid->setColumnStretch(1, 1);

  btnOK_ = new QPushButton(QStringLiteral("确定"), this);
  btnOK_->setObjectName(QStringLiteral("btnOK"));
  btnOK_->setDefault(true);
  btnOK_->setMinimumWidth(88);
  connect(btnOK_, &QPushButton::clicked, this, &TfrmNewTBS::btnOKClick);
  btnCancel_ = new QPushButton(QStringLiteral("取消"), this);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  btnCancel_->setMinimumWidth(88);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(20, 8, 20, 16);
  buttons->addStretch(1);
  buttons->addWidget(btnOK_);
  buttons->addWidget(btnCancel_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(banner);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);

  // The dialog cannot be resized. The stretch above the buttons takes up any spare height.
  setFixedSize(600, 214);
}

bool TfrmNewTBS::eventFilter(QObject* watched, QEvent* event) {
  // The double-click is consumed, so the edit does not also select a word under the pointer. All
  // other events go to the base filter.
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == edtZBWJ_) {
      edtZBWJButtonClick();
      return true;
    }
    if (watched == edtTBWJ_) {
      edtTBWJButtonClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmNewTBS::edtZBWJButtonClick() {
  // Offers tender and prequalification files first, then all files. The dialog starts in the user
  // data folder with no proposed name.
  FileDialog dialog{"选择已发布的招标文件",
                    {{"招标文件/资格预审文件", {"*.zbs", "*.zgy"}}, {"所有文件", {"*.*"}}},
                    setup_.userDataDir,
                    {}};
  if (auto chosen = ui_.ChooseOpenFile(dialog)) SetTenderFile(*chosen);
}

void TfrmNewTBS::SetTenderFile(const fs::path& tender) {
  const QString path = QPath(tender);
  edtZBWJ_->setText(path);
  ShowTarget(path);
}

void TfrmNewTBS::ShowTarget(const QString& tenderPath) {
  // The cursor goes back to position 0 so a long path shows from its start. targetFor_ remembers
  // which tender text this target belongs to, for btnOKClick.
  edtTBWJ_->setText(QPath(BidNameFromTender(FsPath(tenderPath), setup_.userDataDir, true)));
  edtTBWJ_->setCursorPosition(0);
  targetFor_ = tenderPath;
}

// Opens the user data folder, where new bids are written by default.
void TfrmNewTBS::edtTBWJButtonClick() { ui_.OpenFolder(setup_.userDataDir); }

void TfrmNewTBS::btnOKClick() {
  const QString tender = edtZBWJ_->text().trimmed();
  std::error_code ec;
  // The trimmed text must name an existing regular file. The error_code overload keeps an
  // unreadable path from throwing, so it is simply treated as not a file.
  if (tender.isEmpty() || !fs::is_regular_file(FsPath(tender), ec)) {
    ui_.ShowMsgBox(kNoTender, "提示", InfoFlags());
    return;
  }
  // A path typed by hand has no target yet; it gets one the same way a chosen file does.
  if (tender != targetFor_ || edtTBWJ_->text().isEmpty()) ShowTarget(tender);
  const fs::path tenderFile = FsPath(tender);
  // The target is read back from the edit after any recompute, so it always matches the tender
  // being used.
  const fs::path target = FsPath(edtTBWJ_->text());

  bool created = false;
  try {
    // A CancelledError returns with the wizard still open for another try. Any other exception is
    // shown as an error and the wizard also stays open.
    created = RunWithWaiting(
        this, windowTitle(), QStringLiteral("正在生成投标书，请等待..."),
        [&](const OperationControl& control) { return CreateBidDocument(tenderFile, target, setup_, ui_, control); });
  } catch (const CancelledError&) {
    return;
  } catch (const std::exception& error) {
    ui_.ShowMsgBox(error.what(), "错误", ErrorFlags());
    return;
  }
  // A false result from CreateBidDocument leaves the wizard open and records no created file.
  if (!created) return;
  created_ = target;
  accept();
}

fs::path RunNewBidWizard(const WorkspaceSetup& setup, UserInterface& ui, QWidget* parent, const fs::path& tender) {
  TfrmNewTBS wizard(setup, ui, parent);
  // A preset tender fills both fields before the wizard is shown.
  if (!tender.empty()) wizard.SetTenderFile(tender);
  if (wizard.exec() != QDialog::Accepted) return {};
  std::error_code ec;
  // An accepted wizard whose created file is not a regular file yields an empty path, the same as
  // a cancel.
  return fs::is_regular_file(wizard.CreatedFile(), ec) ? wizard.CreatedFile() : fs::path();
}

}  // namespace tbm
