/*
 * Runs the office page's life cycle around a generation counter. OpenOfficeDocument releases the
 * previous document, fills the band and calls StartPreview. StartPreview shows a cached PDF at
 * once or schedules Convert for the next event-loop turn, and Convert runs the OfficePreview
 * conversion behind the waiting window, then shows the PDF or a notice. Release, a new document or
 * a retry bumps generation_, and Release also raises the shared stop flag, so a conversion that
 * returns afterwards finds its number stale and its outcome is dropped. The OfficePreview object
 * is made on first use and shared with running conversions.
 */
#include "gui/OfficePage.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>

#include "core/CommUtil.h"
#include "core/UserInterface.h"
#include "gui/Icons.h"
#include "gui/QtText.h"
#include "gui/TfrmWaiting.h"
#include "gui/pdf/PdfView.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// The document's name on the band and for the copy another program gets: the bid's name for
// the file, with the file's own extension when the name lacks it (the desktop chooses the
// program by it).
std::string ShownNameOf(const OfficeDocument& document) {
  const std::string ext = PathToUtf8(document.file.extension());
  std::string name = document.name;
  // The name's tail is compared with the extension without regard to case. The name "报价" for
  // x.xlsx becomes "报价.xlsx", while "A.XLSX" is kept as it is. A name shorter than the extension
  // always gets it appended, and an extensionless file leaves the name unchanged.
  if (name.size() < ext.size() || !EqualsNoCase(name.substr(name.size() - ext.size()), ext)) name += ext;
  return name;
}

}  // namespace

bool TOfficePage::OpenWithDesktop(const fs::path& file) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QPath(file)));
}

TOfficePage::TOfficePage(UserInterface& ui, QWidget* parent)
    : QWidget(parent), ui_(ui), opener_(&TOfficePage::OpenWithDesktop) {
  setObjectName(QStringLiteral("tsOffice"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  band_ = new QWidget(this);
  band_->setObjectName(QStringLiteral("pnlOfficeBand"));
  band_->setAttribute(Qt::WA_StyledBackground);
  band_->setStyleSheet(QStringLiteral(
      "#pnlOfficeBand { background: #f4f1e6; border-bottom: 1px solid #c9c2a8; }"
      "#lblOfficeReadOnly { color: #ffffff; background: #8a6d1f; border-radius: 3px; padding: 2px 8px; }"));
  auto* bandLayout = new QHBoxLayout(band_);
  bandLayout->setContentsMargins(10, 6, 10, 6);
  bandLayout->setSpacing(8);
  lblIcon_ = new QLabel(band_);
  lblIcon_->setObjectName(QStringLiteral("lblOfficeIcon"));
  lblFile_ = new QLabel(band_);
  lblFile_->setObjectName(QStringLiteral("lblOfficeFile"));
  lblFile_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = lblFile_->font();
  bold.setBold(true);
  lblFile_->setFont(bold);
  auto* readOnly = new QLabel(QStringLiteral("只读预览"), band_);
  readOnly->setObjectName(QStringLiteral("lblOfficeReadOnly"));
  btnOpenExternal_ = new QPushButton(QStringLiteral("用外部程序打开"), band_);
  btnOpenExternal_->setObjectName(QStringLiteral("btnOfficeOpenExternal"));
  btnOpenExternal_->setToolTip(QStringLiteral("用系统默认的程序打开此文件的只读副本，对副本的修改不会进入投标书"));
  connect(btnOpenExternal_, &QPushButton::clicked, this, &TOfficePage::OpenExternally);
  bandLayout->addWidget(lblIcon_);
  bandLayout->addWidget(lblFile_, 0);
  bandLayout->addWidget(readOnly);
  // The stretch pushes the open button to the band's right edge.
  bandLayout->addStretch(1);
  bandLayout->addWidget(btnOpenExternal_);
  layout->addWidget(band_);

  view_ = new PdfView(ui_, this);
  view_->setObjectName(QStringLiteral("pdfOffice"));
  view_->SetSealMode(PdfSealMode::ReadOnly);
  layout->addWidget(view_, 1);

  notice_ = new QWidget(this);
  notice_->setObjectName(QStringLiteral("pnlOfficeNotice"));
  auto* noticeLayout = new QVBoxLayout(notice_);
  noticeLayout->addStretch(1);
  lblNotice_ = new QLabel(notice_);
  lblNotice_->setObjectName(QStringLiteral("lblOfficeNotice"));
  lblNotice_->setAlignment(Qt::AlignCenter);
  lblNotice_->setWordWrap(true);
  // The install command can be copied from the page.
  lblNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont large = lblNotice_->font();
  large.setPointSizeF(large.pointSizeF() * 1.25);
  lblNotice_->setFont(large);
  noticeLayout->addWidget(lblNotice_);
  btnRetry_ = new QPushButton(QStringLiteral("重新预览"), notice_);
  btnRetry_->setObjectName(QStringLiteral("btnOfficeRetry"));
  connect(btnRetry_, &QPushButton::clicked, this, &TOfficePage::StartPreview);
  noticeLayout->addWidget(btnRetry_, 0, Qt::AlignHCenter);
  noticeLayout->addStretch(1);
  layout->addWidget(notice_, 1);

  // All three parts start hidden. OpenOfficeDocument shows the band, and StartPreview chooses
  // between the view and the notice.
  band_->hide();
  view_->hide();
  notice_->hide();
}

// Release raises the stop flag of a conversion under way before the page's widgets go.
TOfficePage::~TOfficePage() { Release(); }

void TOfficePage::SetPreviewSettings(fs::path tempDir, OfficePreviewSettings settings) {
  // These values are only stored here; the next Preview() call builds a fresh OfficePreview from
  // them.
  tempDir_ = std::move(tempDir);
  settings_ = std::move(settings);
  // A conversion under way keeps the object it started with.
  preview_.reset();
}

void TOfficePage::SetExternalOpener(std::function<bool(const fs::path&)> opener) { opener_ = std::move(opener); }

void TOfficePage::OpenOfficeDocument(OfficeKind kind, const OfficeDocument& document) {
  // Releasing first stops the previous document's conversion and retires its generation before the
  // new document is stored.
  Release();
  kind_ = kind;
  document_ = document;
  lblIcon_->setPixmap(FileTypeIcon(PathToUtf8(document.file.extension())).pixmap(20, 20));
  lblFile_->setText(QStr(ShownNameOf(document)));
  lblFile_->setToolTip(QStr(ShownNameOf(document)));
  band_->show();
  StartPreview();
}

void TOfficePage::Release() {
  // After the bump, a queued StartPreview timer and a running Convert both hold a stale number.
  ++generation_;
  // The flag object is shared with the running conversion, so setting it still reaches the worker
  // after stop_ is reset here.
  if (stop_) *stop_ = true;
  stop_.reset();
  converting_ = false;
  kind_ = OfficeKind::None;
  document_ = {};
  shownPdf_.clear();
  view_->CloseDocument();
  view_->hide();
  notice_->hide();
  band_->hide();
}

// Empty whenever the notice panel is hidden, whatever text the label still holds.
QString TOfficePage::Notice() const { return notice_->isHidden() ? QString() : lblNotice_->text(); }

void TOfficePage::StartPreview() {
  // The retry button calls this too, and it does nothing once the page is empty.
  if (kind_ == OfficeKind::None) return;
  // Each start takes a fresh number, so a retry also retires an earlier start still waiting in the
  // queue.
  const std::uint64_t generation = ++generation_;
  std::optional<fs::path> cached;
  try {
    // A failing cache lookup becomes a notice without the retry button.
    cached = Preview()->CachedPdf(document_.workDir, document_.file);
  } catch (const std::exception& error) {
    ShowNotice(QMessageText(error.what()), false);
    return;
  }
  if (cached) {
    ShowPdf(*cached);
    return;
  }
  // The selection that asked for the document finishes first; the conversion then runs with
  // the window waiting, unless the document was let go meanwhile.
  view_->hide();
  ShowNotice(QStringLiteral("正在生成预览..."), false);
  converting_ = true;
  // The captured generation guards against a Release or another open that runs before the timer
  // fires.
  QTimer::singleShot(0, this, [this, generation] {
    if (generation == generation_) Convert(generation);
  });
}

void TOfficePage::Convert(std::uint64_t generation) {
  // Each conversion gets a new stop flag, and Release sets it through the shared pointer.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  stop_ = stop;
  // The worker reads only its own copies: the page may let go of the document meanwhile.
  const std::shared_ptr<OfficePreview> preview = Preview();
  const fs::path workDir = document_.workDir, file = document_.file;
  OfficePreviewResult result;
  QString failure;
  // RunWithWaiting receives the stop flag. The worker reports success only for a Ready result, and
  // an exception from the call lands in failure.
  try {
    RunWithWaiting(
        this, window()->windowTitle(), QStringLiteral("正在生成文档预览，请等待..."),
        [&](const OperationControl& control) {
          result = preview->Convert(workDir, file, control);
          return result.status == OfficePreviewStatus::Ready;
        },
        stop.get());
  } catch (const std::exception& error) {
    failure = QMessageText(error.what());
  }
  if (generation != generation_) return;  // let go meanwhile; the outcome is for nobody
  converting_ = false;
  stop_.reset();
  // An exception offers retry. A result other than Ready offers retry unless its status is
  // ConversionFailed or Refused.
  if (!failure.isEmpty()) ShowNotice(failure, true);
  else if (result.status == OfficePreviewStatus::Ready) ShowPdf(result.pdf);
  else
    ShowNotice(QMessageText(result.message),
               result.status != OfficePreviewStatus::ConversionFailed && result.status != OfficePreviewStatus::Refused);
  // Emitted only for the current generation, so a dropped outcome signals nothing. A cached PDF
  // shown by StartPreview never emits it.
  emit previewFinished();
}

void TOfficePage::ShowPdf(const fs::path& pdf) {
  notice_->hide();
  shownPdf_ = pdf;
  view_->show();
  view_->ShowPDFFile(pdf);
}

void TOfficePage::ShowNotice(const QString& text, bool canRetry) {
  // The notice takes the view's place, so the PDF is closed and shownPdf_ cleared, which keeps
  // ShownPdf empty while a notice is up.
  view_->CloseDocument();
  view_->hide();
  shownPdf_.clear();
  lblNotice_->setText(text);
  btnRetry_->setVisible(canRetry);
  notice_->show();
}

void TOfficePage::OpenExternally() {
  if (kind_ == OfficeKind::None) return;
  try {
    // The copy is named by ShownNameOf, so the desktop picks the program from its extension, and
    // it is written to TempDir rather than taken from the working file. A copy error and a false
    // from the opener both end in a message box.
    const fs::path copy = CopyForExternalOpen(document_.file, ShownNameOf(document_), TempDir());
    if (!opener_(copy))
      ui_.ShowMsgBox("没有找到可以打开此类文件的程序。\r\n文件：" + ShownNameOf(document_), "打开失败", ErrorFlags());
  } catch (const std::exception& error) {
    ui_.ShowMsgBox(error.what(), "打开失败", ErrorFlags());
  }
}

fs::path TOfficePage::TempDir() const {
  // Working folders live in the program's temporary folder.
  return tempDir_.empty() ? document_.workDir.parent_path() : tempDir_;
}

std::shared_ptr<OfficePreview> TOfficePage::Preview() {
  // Built on first use from TempDir() as it is at that moment, which can be the current document's
  // working-folder parent. SetPreviewSettings drops it, so the next call rebuilds it.
  if (!preview_) preview_ = std::make_shared<OfficePreview>(TempDir(), settings_);
  return preview_;
}

}  // namespace tbm
