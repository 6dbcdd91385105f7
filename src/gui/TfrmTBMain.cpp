/*
 * Main window of the bid tool. It shows a content tree on the left and a stack of pages on the
 * right, both driven by a document session that owns the open bid. Commands run through Guarded,
 * which drops them while busy_ is positive and turns exceptions into log lines and messages. Long
 * work runs through RunBusy, which raises busy_ around a waiting dialog. Session changes that
 * arrive from a worker or during busy work only mark refreshPending_ or modifiedPending_, and
 * LeaveBusy acts on them when the last busy level ends. A 100 ms idle timer refreshes the enabled
 * states and opens files handed over by another start.
 */
#include "gui/TfrmTBMain.h"

#include <QVBoxLayout>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>

#include <system_error>
#include <utility>

#include "certificates/CertDevice.h"
#include "core/AppLog.h"
#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/Resources.h"
#include "core/ScopeExit.h"
#include "gui/HomePage.h"
#include "gui/Icons.h"
#include "gui/OfficePage.h"
#include "gui/ProjectInfoPage.h"
#include "gui/QtText.h"
#include "gui/QtUserInterface.h"
#include "gui/TfrmGenerateTBS.h"
#include "gui/TfrmNewTBS.h"
#include "gui/TfrmShowCAInfo.h"
#include "gui/TfrmWaiting.h"
#include "gui/editors/TfrmJJCQDBJ.h"
#include "gui/editors/TfrmPBSZ.h"
#include "gui/editors/TfrmTbxx.h"
#include "gui/editors/TfrmTbxy.h"
#include "gui/pdf/PdfView.h"
#include "gui/quantities/TQDPage.h"
#include "lifecycle/Conversion.h"
#include "lifecycle/DeviceKeys.h"
#include "lifecycle/FormalBid.h"
#include "lifecycle/Hashing.h"
#include "viewers/ContentDispatch.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;

namespace {

// Each tree item carries a raw pointer to its ContentNode and the node's path below the project.
// The pointer is only valid until the session rebuilds its tree, so selections are remembered and
// found again by path, never by pointer.
constexpr int kNodeRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kIdleIntervalMs = 100;
// The status line's extraction count changes at most this often.
constexpr int kExtractionUpdateMs = 200;

// Reads back the pointer that RebuildTree stored. A null item, or an item without that role, reads
// as 0 and gives a null node.
const ContentNode* NodeOf(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<const ContentNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

// Pages that receive an editor later start empty. Their layout must exist because the Show*
// methods add editors through page->layout().
QWidget* PlaceholderPage(const char* name, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QString::fromLatin1(name));
  // Embedded editors fill their page without a border.
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  return page;
}

// The comparison ignores case, so "BID.ZBS" counts as a tender file. A tender file starts the
// new-bid wizard instead of being opened.
bool IsTenderFile(const fs::path& file) {
  const std::string ext = PathToUtf8(file.extension());
  return EqualsNoCase(ext, ".zbs") || EqualsNoCase(ext, ".zgy");
}

// The stages of a bid the window opens: editable, for sealing, formal (and its unencrypted copy).
bool IsBidFile(const fs::path& file) {
  // Any extension that FileTypeOfExt does not map to one of these five types is not a bid.
  switch (FileTypeOfExt(PathToUtf8(file.extension()))) {
    case kTypeTbt:
    case kTypeTbz:
    case kTypeTbs:
    case kTypeZgs:
    case kTypeTbswjm: return true;
    default: return false;
  }
}

bool IsDocumentFile(const fs::path& file) { return IsBidFile(file) || IsTenderFile(file); }

// The files of a drag from the file manager; folders and remote places are not files to add.
std::vector<fs::path> DraggedFiles(const QMimeData* data) {
  std::vector<fs::path> files;
  if (!data) return files;
  for (const QUrl& url : data->urls()) {
    // Each failing status check reads as "not a file", and the error code keeps
    // fs::is_regular_file from throwing.
    if (!url.isLocalFile()) continue;
    const fs::path file = FsPath(url.toLocalFile());
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) files.push_back(file);
  }
  return files;
}

// Returns nullopt when the file is missing or its time cannot be read, so closeEvent can compare a
// missing file with a missing file.
std::optional<fs::file_time_type> WrittenAt(const fs::path& file) {
  std::error_code ec;
  const auto time = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return time;
}

}  // namespace

// Returns the first argument that names an existing bid or tender file, so options and other files
// are skipped. Returns an empty path when no argument qualifies.
fs::path DocumentArgument(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    // Named relative to the folder the program was started in: kept by its full path, which
    // the status line, the recent files and the file manager go on to use.
    const fs::path file = AbsolutePathOf(FsPath(argument));
    std::error_code ec;
    if (IsDocumentFile(file) && fs::is_regular_file(file, ec)) return file;
  }
  return {};
}

// registerEventType treats the number as a hint and may return another free type. Events must
// therefore be compared with this constant and never with the literal.
const QEvent::Type TfrmTBMain::DocumentChangedEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 0x0964));

// session_ is built from context_ after context_ has been moved in, so context_ must be declared
// before session_ for this order to hold.
TfrmTBMain::TfrmTBMain(MainWindowContext context, UserInterface* ui, QWidget* parent)
    : QMainWindow(parent),
      context_(std::move(context)),
      session_(context_.workspace, FormalBidKeysOf(context_.key), context_.quantityChecks) {
  setObjectName(QStringLiteral("TfrmTBMain"));
  // Without a user interface passed in, the window creates its own QtUserInterface and owns it.
  // ui_ must be set before CreateWorkArea, which hands *ui_ to the office page.
  if (!ui) {
    ownUi_ = std::make_unique<QtUserInterface>(this);
    ui = ownUi_.get();
  }
  ui_ = ui;

  setWindowTitle(QStr(session_.Caption()));
  setWindowIcon(AppIcon());
  // The actions come first because the menus, the toolbar, the tree's key bindings and the context
  // menu all reuse the same QAction objects.
  CreateActions();
  CreateMenus();
  CreateToolBar();
  CreateWorkArea();
  CreateStatusLine();

  resize(1067, 602);
  // The window is centred on the primary screen at its normal size. Startup then maximises it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());

  ShowPage(tsHome_);
  // The callbacks are connected only after the pages and the tree exist, because SessionChanged
  // rebuilds both. The destructor disconnects them.
  session_.onDocumentChanged = [this] { SessionChanged(); };
  session_.writePendingEdits = [this] { WritePendingInspectionPrices(); };
  WatchBackgroundExtraction();
  session_.Recent().Load();
  RebuildRecentMenu();

  // Each idle tick is skipped while work is under way, so the enabled states are never computed
  // against a session that a worker is changing.
  connect(&idleTimer_, &QTimer::timeout, this, [this] {
    if (busy_ > 0) return;
    UpdateActions();
    OpenHandedOverDocument();
  });
  setAcceptDrops(true);
  idleTimer_.start(kIdleIntervalMs);
  UpdateActions();
}

// The callbacks are cleared because session_ is destroyed after this body runs. A notification
// during that teardown would otherwise call into a window whose members are already being torn
// down.
TfrmTBMain::~TfrmTBMain() {
  idleTimer_.stop();
  session_.onDocumentChanged = nullptr;
  session_.writePendingEdits = nullptr;
}

// ---- construction ---------------------------------------------------------------------

QAction* TfrmTBMain::MakeAction(const char* name, const char* caption, const char* hint, const char* category,
                                void (TfrmTBMain::*handler)()) {
  // The action's object name also serves as the key for its icon. The "category" property records
  // the menu group the action belongs to.
  auto* action = new QAction(ActionIcon(QString::fromLatin1(name)), QString::fromUtf8(caption), this);
  action->setObjectName(QString::fromLatin1(name));
  action->setStatusTip(QString::fromUtf8(hint));
  action->setToolTip(QString::fromUtf8(hint));
  action->setProperty("category", QString::fromLatin1(category));
  connect(action, &QAction::triggered, this, handler);
  addAction(action);  // shortcuts work wherever the focus is in the window
  return action;
}

void TfrmTBMain::CreateActions() {
  actNewTBS_ = MakeAction("actNewTBS", "新建", "新建投标书", "File", &TfrmTBMain::actNewTBSExecute);
  actOpen_ = MakeAction("actOpen", "打开", "打开投标书", "File", &TfrmTBMain::actOpenExecute);
  actSave_ = MakeAction("actSave", "保存", "保存投标书", "File", &TfrmTBMain::actSaveExecute);
  actSaveAs_ = MakeAction("actSaveAs", "另存为...", "投标书另存为其它名字", "File", &TfrmTBMain::actSaveAsExecute);
  actConvert_ = MakeAction("actConvert", "转换", "转换投标书后才可签章", "File", &TfrmTBMain::actConvertExecute);
  actGenerateTBS_ = MakeAction("actGenerateTBS", "生成", "生成投标书", "File", &TfrmTBMain::actGenerateTBSExecute);
  actOpenDataDir_ =
      MakeAction("actOpenDataDir", "打开标书文件目录", "打开默认的标书文件存放目录，或定位当前打开的投标书", "File",
                 &TfrmTBMain::actOpenDataDirExecute);
  actExit_ = MakeAction("actExit", "退出", "退出程序", "File", &TfrmTBMain::actExitExecute);
  actAddFile_ = MakeAction("actAddFile", "添加文件", "添加文件到投标书中", "Operation", &TfrmTBMain::actAddFileExecute);
  actRenameFile_ = MakeAction("actRenameFile", "重命名", "重命名文件", "Operation", &TfrmTBMain::actRenameFileExecute);
  actDeleteFile_ =
      MakeAction("actDeleteFile", "删除", "删除选定的文件", "Operation", &TfrmTBMain::actDeleteFileExecute);
  actExportFile_ =
      MakeAction("actExportFile", "导出", "导出文件到磁盘上", "Operation", &TfrmTBMain::actExportFileExecute);
  actJsbXy_ =
      MakeAction("actJsbXy", "投标响应", "技术标文件响应评标要素页码", "Operation", &TfrmTBMain::actJsbXyExecute);
  actCertInfo_ =
      MakeAction("actCertInfo", "证书信息", "查看标书的数字证书相关信息", "Operation", &TfrmTBMain::actCertInfoExecute);

  // Ctrl+N, Ctrl+O and Ctrl+S work anywhere in the window. CreateWorkArea rebinds Delete and F2 to
  // the tree only.
  actNewTBS_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  actOpen_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  actSave_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  actDeleteFile_->setShortcut(QKeySequence(Qt::Key_Delete));
  actRenameFile_->setShortcut(QKeySequence(Qt::Key_F2));
}

void TfrmTBMain::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("mnuMain"));

  QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
  file->setObjectName(QStringLiteral("mniFile"));
  file->addActions({actNewTBS_, actOpen_, actSave_, actSaveAs_, actGenerateTBS_, actOpenDataDir_});
  file->addSeparator();
  // The recent-files submenu starts empty. RebuildRecentMenu fills it, and it is rebuilt on every
  // document change.
  mniReopen_ = file->addMenu(QStringLiteral("最近打开文件"));
  mniReopen_->setObjectName(QStringLiteral("mniReopen"));
  file->addSeparator();
  file->addAction(actExit_);

  QMenu* operation = bar->addMenu(QStringLiteral("操作(&O)"));
  operation->setObjectName(QStringLiteral("mniOperation"));
  operation->addActions({actAddFile_, actRenameFile_, actDeleteFile_, actExportFile_});
  operation->addSeparator();
  operation->addActions({actJsbXy_, actCertInfo_});

  QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
  help->setObjectName(QStringLiteral("mniHelp"));

  // The tree's context menu shares the four file actions, so their enabled states match the menu
  // and the toolbar.
  pmTree_ = new QMenu(this);
  pmTree_->setObjectName(QStringLiteral("pmTree"));
  pmTree_->addActions({actAddFile_, actRenameFile_, actDeleteFile_, actExportFile_});
}

void TfrmTBMain::CreateToolBar() {
  tbOperation_ = addToolBar(QStringLiteral("操作"));
  tbOperation_->setObjectName(QStringLiteral("tbOperation"));
  tbOperation_->setMovable(false);
  tbOperation_->setFloatable(false);
  tbOperation_->setIconSize(QSize(32, 32));
  tbOperation_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  const std::vector<std::vector<QAction*>> groups{{actNewTBS_, actOpen_, actSave_},
                                                  {actConvert_, actGenerateTBS_},
                                                  {actAddFile_, actRenameFile_, actDeleteFile_, actExportFile_},
                                                  {actJsbXy_, actCertInfo_},
                                                  {actExit_}};
  // A separator goes between groups but not before the first one. Each button is fixed at 60×60 so
  // the captions under the icons line up. widgetForAction can return null, which is why its result
  // is checked.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) tbOperation_->addSeparator();
    for (QAction* action : groups[g]) {
      tbOperation_->addAction(action);
      if (QWidget* button = tbOperation_->widgetForAction(action)) button->setFixedSize(60, 60);
    }
  }
}

void TfrmTBMain::CreateWorkArea() {
  splMain_ = new QSplitter(Qt::Horizontal, this);
  splMain_->setObjectName(QStringLiteral("splMain"));
  splMain_->setChildrenCollapsible(false);

  tvTB_ = new QTreeWidget(splMain_);
  tvTB_->setObjectName(QStringLiteral("tvTB"));
  tvTB_->setHeaderHidden(true);
  tvTB_->setColumnCount(1);
  // In-place editing is off, so renaming only happens through actRenameFile. Single selection
  // gives each node action exactly one target.
  tvTB_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvTB_->setSelectionMode(QAbstractItemView::SingleSelection);
  tvTB_->setContextMenuPolicy(Qt::CustomContextMenu);
  tvTB_->setIconSize(QSize(18, 18));
  tvTB_->setMinimumWidth(120);
  // Long captions scroll sideways instead of being cut short.
  tvTB_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tvTB_->header()->setStretchLastSection(false);
  // The selection stays as visible when the focus is elsewhere (on a page, in a dialog).
  QPalette palette = tvTB_->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  tvTB_->setPalette(palette);
  // A change of the current item shows that node's page. Code that changes the selection itself
  // blocks the tree's signals so that no page is shown by accident.
  connect(tvTB_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) { tvTBChange(current); });
  connect(tvTB_, &QTreeWidget::customContextMenuRequested, this, &TfrmTBMain::tvTBContextMenu);
  // Delete and F2 act on the tree's selection: they work while the tree has the focus, so
  // the keys keep their ordinary meaning everywhere else.
  for (QAction* treeKey : {actDeleteFile_, actRenameFile_}) {
    // The action is detached from the window before being attached to the tree. Otherwise the
    // window-wide binding would still fire Delete and F2 on every page.
    removeAction(treeKey);
    treeKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tvTB_->addAction(treeKey);
  }

  pgcTBClient_ = new QStackedWidget(splMain_);
  pgcTBClient_->setObjectName(QStringLiteral("pgcTBClient"));
  // Pages are later chosen by widget, not by index, so their order in the stack does not matter.
  // The placeholder pages get their editors lazily.
  tsHome_ = new THomePage(pgcTBClient_);
  tsPDF_ = PlaceholderPage("tsPDF", pgcTBClient_);
  tsXMXX_ = new TProjectInfoPage(pgcTBClient_);
  tsGCLQD_ = PlaceholderPage("tsGCLQD", pgcTBClient_);
  tsOffice_ = new TOfficePage(*ui_, pgcTBClient_);
  tsPbcs_ = PlaceholderPage("tsPbcs", pgcTBClient_);
  tsZBJJCGL_ = PlaceholderPage("tsZBJJCGL", pgcTBClient_);
  tsTBJJCGL_ = PlaceholderPage("tsTBJJCGL", pgcTBClient_);
  for (QWidget* page : {static_cast<QWidget*>(tsHome_), tsPDF_, static_cast<QWidget*>(tsXMXX_), tsGCLQD_,
                        static_cast<QWidget*>(tsOffice_), tsPbcs_, tsZBJJCGL_, tsTBJJCGL_})
    pgcTBClient_->addWidget(page);

  splMain_->addWidget(tvTB_);
  splMain_->addWidget(pgcTBClient_);
  splMain_->setStretchFactor(0, 0);
  splMain_->setStretchFactor(1, 1);
  // The tree gets 232 px of the initial 1067 px width. The stretch factors send every later resize
  // to the page side.
  splMain_->setSizes({232, 1067 - 232});
  setCentralWidget(splMain_);
}

void TfrmTBMain::CreateStatusLine() {
  statusBar()->setObjectName(QStringLiteral("stbMain"));
  lblStatus_ = new QLabel(this);
  lblStatus_->setObjectName(QStringLiteral("lblStatus"));
  lblStatus_->setTextInteractionFlags(Qt::NoTextInteraction);
  statusBar()->addWidget(lblStatus_, 1);
  lblExtraction_ = new QLabel(this);
  lblExtraction_->setObjectName(QStringLiteral("lblExtraction"));
  lblExtraction_->hide();
  statusBar()->addPermanentWidget(lblExtraction_);
  // Both the label and the whole bar are watched, so a double-click anywhere on the status line
  // shows the full path of the open bid.
  lblStatus_->installEventFilter(this);
  statusBar()->installEventFilter(this);
}

// ---- start-up -------------------------------------------------------------------------

void TfrmTBMain::Startup(const QStringList& arguments) {
  const std::string& skin = context_.skinName;
  if (!skin.empty()) {
    // An unknown skin is reported and the window shown unmaximised. Any document named on the
    // command line is then not opened.
    const std::string_view sheet = FindResource(skin, "SKN");
    if (sheet.empty()) {
      ui_->ShowMsgBox("资源<" + skin + ">不存在！", "错误", ErrorFlags());
      show();
      return;
    }
    // The style sheet is set application-wide, so dialogs get the skin too.
    qApp->setStyleSheet(QString::fromUtf8(sheet.data(), qsizetype(sheet.size())));
  }

  // With a document argument the window maximises at once and opens the document, skipping the
  // normal-size first showing.
  if (const fs::path file = DocumentArgument(arguments); !file.empty()) {
    ShowMaximizedOnScreen();
    OpenDocumentFile(file);
    return;
  }
  showNormal();
  // The window is shown at normal size and pending events are handled before maximising, so the
  // normal geometry takes effect first.
  QCoreApplication::processEvents();
  ShowMaximizedOnScreen();
}

void TfrmTBMain::ShowMaximizedOnScreen() {
  // Without a window manager (a bare X server) maximising is only a wish: fill the screen
  // ourselves so the window looks the same everywhere.
  if (QScreen* current = screen()) setGeometry(current->availableGeometry());
  showMaximized();
}

void TfrmTBMain::ActivateFromAnotherStart(const QString& file) {
  // Only the minimised bit is cleared, so a window that was maximised comes back maximised.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  // Opened from the idle check: the request may arrive while a question is on screen, or
  // while the other start still waits for its answer.
  if (!file.isEmpty()) handedOver_ = FsPath(file);
}

void TfrmTBMain::OpenHandedOverDocument() {
  // A handed-over file waits while any modal dialog or popup is open, and every idle tick retries.
  // std::exchange empties handedOver_ before opening, so the next tick cannot open the same file
  // again.
  if (handedOver_.empty() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
  OpenDocumentFile(std::exchange(handedOver_, {}));
}

void TfrmTBMain::OpenDocumentFile(const fs::path& file) {
  Guarded([&] {
    std::error_code ec;
    // Files of any other type are ignored without a message. A document file that no longer exists
    // is reported.
    if (!IsDocumentFile(file)) return;
    if (!fs::is_regular_file(file, ec)) {
      ui_->ShowMsgBox("文件不存在！", "提示", InfoFlags());
      return;
    }
    // The unsaved-work questions come before any replacement. A tender file then goes through the
    // new-bid wizard, and a bid file is loaded directly.
    if (!MayReplaceDocument()) return;
    if (IsTenderFile(file)) NewBidFromTender(file);
    else LoadTBS(file);
  });
}

// ---- drag and drop --------------------------------------------------------------------

TfrmTBMain::DropTarget TfrmTBMain::DropTargetAt(const QPoint& position, const QMimeData* data) const {
  DropTarget target;
  // An empty target means the drop is refused. The drop is always refused while work is under way.
  if (busy_ > 0) return target;
  target.files = DraggedFiles(data);
  if (target.files.empty()) return target;
  QWidget* viewport = tvTB_->viewport();
  const QPoint inTree = viewport->mapFrom(this, position);
  // Files dragged over a tree node that accepts files are added to that node's category. The
  // category is kept by path, because the tree may be rebuilt before the deferred drop runs.
  if (viewport->rect().contains(inTree)) {
    const ContentNode* node = NodeOf(tvTB_->itemAt(inTree));
    if (node && session_.CanAdd(node)) {
      target.categoryPath = node->PathBelowProject();
      return target;
    }
  }
  // Anywhere else, the first document file among the dragged files is the one to open. The other
  // files are not used.
  const auto document = std::find_if(target.files.begin(), target.files.end(), IsDocumentFile);
  if (document != target.files.end()) target.document = *document;
  return target;
}

// Entering uses the same rule as moving, so the cursor shows the correct verdict from the first
// moment.
void TfrmTBMain::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void TfrmTBMain::dragMoveEvent(QDragMoveEvent* event) {
  const DropTarget target = DropTargetAt(event->position().toPoint(), event->mimeData());
  if (target.categoryPath || !target.document.empty()) event->acceptProposedAction();
  else event->ignore();
}

void TfrmTBMain::dropEvent(QDropEvent* event) {
  // The target is worked out again at drop time, because the busy state or the node under the
  // cursor may have changed since the last move.
  DropTarget target = DropTargetAt(event->position().toPoint(), event->mimeData());
  if (!target.categoryPath && target.document.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The file manager waits for the drop to end: the questions and messages come after it.
  QTimer::singleShot(0, this, [this, target = std::move(target)] {
    // When the drop is onto a category, its files are added there, and no document is opened.
    if (target.categoryPath) AddDroppedFiles(*target.categoryPath, target.files);
    else OpenDocumentFile(target.document);
  });
}

void TfrmTBMain::AddDroppedFiles(const std::string& categoryPath, const std::vector<fs::path>& files) {
  Guarded([&] {
    for (const fs::path& file : files) {
      // Found again for every file: each addition rebuilds the window's tree.
      ContentNode* category = session_.Tree() ? FindNodeByPath(*session_.Tree(), categoryPath) : nullptr;
      // The return ends the whole drop. If one addition removed the category, none of the
      // remaining files is added.
      if (!category) return;
      session_.AddFileToNode(*category, file, *ui_);
    }
  });
}

// ---- the open document ----------------------------------------------------------------

bool TfrmTBMain::LoadTBS(const fs::path& file) {
  TimedLogEntry logEntry(context_.logFile, "打开投标书", file);
  // The log entry is timed and records whether opening succeeded. The project page is shown only
  // after a successful open.
  const bool opened = RunBusy(QStringLiteral("正在打开投标书，请等待..."),
                              [&](const OperationControl& control) { return session_.LoadTBS(file, *ui_, control); });
  logEntry.Finished(opened);
  if (opened) ShowProjectPage();
  return opened;
}

void TfrmTBMain::CloseDocument() {
  // CancelledError keeps the document open when an inspection list could not be written. Guarded
  // logs it without a message box.
  if (!AskAboutUnsavedInspectionPrices()) throw CancelledError();
  session_.CloseDocument();
}

bool TfrmTBMain::MayReplaceDocument() {
  // The list's own question first; whatever it writes is then part of the bid's changes,
  // which the bid's question covers.
  if (!AskAboutUnsavedInspectionPrices()) return false;
  // An unmodified bid is replaced without asking. Otherwise the session asks and may save inside a
  // busy wait.
  if (!session_.IsModified()) return true;
  // Yes saves, which may take a while.
  return RunBusy(QStringLiteral("正在保存投标书，请等待..."),
                 [&](const OperationControl& control) { return session_.AskBeforeReplacing(*ui_, control); });
}

void TfrmTBMain::SessionChanged() {
  // The session changes on the worker thread during opening and saving: the window must
  // not be touched from there, and reads the session again once the work is done.
  if (QThread::currentThread() != thread() || busy_ > 0) {
    refreshPending_ = true;
    return;
  }
  RefreshDocumentView();
}

void TfrmTBMain::WatchBackgroundExtraction() {
  // The session and its workers end before this window's QObject does, so posting to it
  // from a worker is safe; what the posted code reads is the session's, on this thread.
  session_.onExtractionProgress = [this, queued = extractionUpdateQueued_](std::size_t, std::size_t) {
    if (queued->exchange(true)) return;
    QMetaObject::invokeMethod(
        this, [this] { QTimer::singleShot(kExtractionUpdateMs, this, [this] { ShowExtractionProgress(); }); },
        Qt::QueuedConnection);
  };
  // The message is copied into the queued lambda, because the worker's string may be gone when the
  // lambda runs on this thread.
  session_.onExtractionFailure = [this](const std::string& message) {
    QMetaObject::invokeMethod(
        this,
        [this, message] {
          LogShownError(context_.logFile, message);
          ui_->ShowMsgBox(message, "解压失败", ErrorFlags());
        },
        Qt::QueuedConnection);
  };
}

void TfrmTBMain::ShowExtractionProgress() {
  // The flag is cleared first, so a report that arrives during this update queues the next one
  // instead of being lost.
  extractionUpdateQueued_->store(false);
  // Work under way owns the session; the count is shown again when it is done.
  if (busy_ > 0) return;
  const ExtractionCount count = session_.ExtractionProgress();
  // The label is hidden when nothing is being extracted or everything is done. For example, 3 of 3
  // hides it, and 2 of 5 shows "正在解压 2/5".
  if (count.total == 0 || count.done >= count.total) {
    lblExtraction_->hide();
    lblExtraction_->clear();
    return;
  }
  lblExtraction_->setText(QStringLiteral("正在解压 %1/%2").arg(count.done).arg(count.total));
  lblExtraction_->show();
}

bool TfrmTBMain::WaitForFiles(const std::vector<fs::path>& files, bool all) {
  // A member found damaged counts as settled: waiting for all then tells its message.
  bool pending = all && session_.ExtractionProgress().total > 0;
  // With all set to false, a wait is only needed if one of the listed files is still pending. An
  // empty list with all set to false returns true at once.
  for (const fs::path& file : files) pending = pending || session_.ExtractionPending(file);
  if (!pending) return true;
  bool ready = false;
  // ready stays false when the wait throws or is cancelled. Callers then stop instead of using a
  // file that is not there.
  Guarded([&] {
    ready = RunBusy(QStringLiteral("正在解压文件，请等待..."), [&](const OperationControl& control) {
      if (all) session_.EnsureAllExtracted(control);
      else session_.EnsureExtracted(files, control);
      return true;
    });
  });
  return ready;
}

bool TfrmTBMain::WaitForNodeFile(const ContentNode& node) {
  // A node without an element, or without a linked file, needs no wait.
  const auto file = node.element ? session_.LinkedFile(node.element) : std::nullopt;
  return !file || WaitForFiles({*file}, false);
}

void TfrmTBMain::RefreshDocumentView() {
  setWindowTitle(QStr(session_.Caption()));
  if (session_.IsOpen()) {
    const QString file = QPath(session_.FTBSFile());
    lblStatus_->setText(QStringLiteral("当前打开文件：") + file);
    lblStatus_->setToolTip(file);
  } else {
    lblStatus_->clear();
    lblStatus_->setToolTip(QString());
  }
  ShowExtractionProgress();
  // Pages belonging to a document's old work folder are discarded before the tree is rebuilt, so
  // no page keeps showing a closed or replaced bid.
  DiscardDocumentPages();
  RebuildTree();
  RebuildRecentMenu();
  // With no document open, the home page replaces whatever page was shown.
  if (!session_.IsOpen()) ShowPage(tsHome_);
  UpdateActions();
}

void TfrmTBMain::ShowProjectPage() {
  if (QTreeWidgetItem* root = tvTB_->topLevelItemCount() ? tvTB_->topLevelItem(0) : nullptr) {
    // Signals are blocked so that selecting the root does not also show its page through
    // tvTBChange. The remembered path becomes the empty path, where RebuildTree's search for an
    // ancestor ends.
    const QSignalBlocker blocker(tvTB_);
    tvTB_->setCurrentItem(root);
    selectedPath_ = std::string();
  }
  tsXMXX_->FillProjectInfo(session_.XMXX());
  ShowPage(tsXMXX_);
  UpdateActions();
}

// ---- the content tree -----------------------------------------------------------------

void TfrmTBMain::RebuildTree() {
  {
    // Without the blocker, clear() would report a null current item, and tvTBChange would forget
    // selectedPath_ before the selection could be restored below.
    const QSignalBlocker blocker(tvTB_);
    tvTB_->clear();
    if (!session_.Tree()) {
      selectedPath_.reset();
      return;
    }
    // std::function lets the lambda call itself for each node's children.
    std::function<void(const ContentNode&, QTreeWidgetItem*)> add = [&](const ContentNode& node,
                                                                        QTreeWidgetItem* parent) {
      auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvTB_);
      item->setText(0, QStr(node.caption));
      item->setToolTip(0, QStr(node.caption));
      item->setIcon(0, node.icon == kIconFile ? FileTypeIcon(node.fileExt) : TreeNodeIcon(node.icon));
      item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
      item->setData(0, kPathRole, QStr(node.PathBelowProject()));
      for (const auto& child : node.children) add(*child, item);
    };
    add(*session_.Tree(), nullptr);
    tvTB_->expandAll();
  }
  // When nothing was selected before the rebuild, nothing is selected after it.
  if (!selectedPath_) return;

  // The selected node again; when it is gone (deleted), its nearest remaining ancestor,
  // whose content then replaces what was shown.
  std::string path = *selectedPath_;
  QTreeWidgetItem* item = FindItem(path);
  const bool same = item != nullptr;
  // The search climbs one level at a time. If "a/b/c" was deleted, it tries "a/b", then "a", then
  // "" for the root, and an item missing at every level clears the selection.
  while (!item && !path.empty()) {
    const auto cut = path.rfind('/');
    path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    item = FindItem(path);
  }
  if (!item) {
    selectedPath_.reset();
    return;
  }
  {
    const QSignalBlocker blocker(tvTB_);
    tvTB_->setCurrentItem(item);
  }
  selectedPath_ = path;
  // A node that still exists is selected again without reloading its page. Falling back to an
  // ancestor shows that ancestor's content instead.
  if (!same) ShowTreeNode(*NodeOf(item));
}

QTreeWidgetItem* TfrmTBMain::FindItem(const std::string& path) const {
  const QString wanted = QStr(path);
  // This is a linear search over every item, comparing the stored path strings.
  for (QTreeWidgetItemIterator it(tvTB_); *it; ++it)
    if ((*it)->data(0, kPathRole).toString() == wanted) return *it;
  return nullptr;
}

ContentNode* TfrmTBMain::SelectedNode() const {
  QTreeWidgetItem* item = tvTB_->currentItem();
  // A current item may exist without being selected. It then counts as no node, so the node
  // actions are disabled.
  if (!item || !item->isSelected()) return nullptr;
  return const_cast<ContentNode*>(NodeOf(item));
}

void TfrmTBMain::tvTBChange(QTreeWidgetItem* current) {
  if (!current) {
    selectedPath_.reset();
  } else {
    selectedPath_ = StdStr(current->data(0, kPathRole).toString());
    ShowTreeNode(*NodeOf(current));
  }
  UpdateActions();
}

void TfrmTBMain::tvTBContextMenu(const QPoint& position) {
  if (QTreeWidgetItem* item = tvTB_->itemAt(position)) tvTB_->setCurrentItem(item);
  UpdateActions();
  pmTree_->popup(tvTB_->viewport()->mapToGlobal(position));
}

void TfrmTBMain::ShowTreeNode(const ContentNode& node) {
  // The home page is shown first, so the previous node's page does not stay visible when waiting
  // for the file fails or the node shows nothing.
  ShowPage(tsHome_);
  if (!WaitForNodeFile(node)) return;
  const ContentView view = DecideContent(session_, node);
  if (view.existingFile && tsOffice_->Kind() != OfficeKind::None) {
    // The hosted document is let go before any other file is shown; the office page stays
    // current, empty, unless what follows brings up another page.
    ShowPage(tsOffice_);
    tsOffice_->Release();
  }
  switch (view.kind) {
    case ContentKind::ProjectInfo:
      tsXMXX_->FillProjectInfo(node.element);
      ShowPage(tsXMXX_);
      break;
    case ContentKind::BidInformation: ShowBidInformation(view.readOnly); break;
    case ContentKind::EvaluationMethod: ShowEvaluationMethod(); break;
    case ContentKind::BillOfQuantities: ShowQDFile(view.file); break;
    case ContentKind::TenderInspection:
    case ContentKind::BidInspection: ShowInspectionList(view); break;
    case ContentKind::Pdf: ShowPDFFile(node, view.file); break;
    case ContentKind::WordDocument:
    case ContentKind::Spreadsheet: ShowOfficeDocument(view, node); break;
    // Home keeps the home page that was shown above.
    case ContentKind::Home: break;
  }
}

void TfrmTBMain::ShowPage(QWidget* page) { pgcTBClient_->setCurrentWidget(page); }

void TfrmTBMain::ShowEvaluationMethod() {
  // The editor is created once per work folder and filled only then. DiscardDocumentPages deletes
  // it when the session's work folder changes, so the next bid gets a fresh editor.
  if (!pbsz_) {
    pbsz_ = new TfrmPBSZ(tsPbcs_);
    tsPbcs_->layout()->addWidget(pbsz_);
    pbszWorkDir_ = session_.FWorkDir();
    pbsz_->ShowEvaluationMethod(session_.FPbbfFile(), *ui_);
  }
  ShowPage(tsPbcs_);
}

void TfrmTBMain::ShowQDFile(const fs::path& file) {
  ShowPage(tsGCLQD_);
  if (!qdPage_) {
    qdPage_ = new TQDPage(*ui_, tsGCLQD_);
    tsGCLQD_->layout()->addWidget(qdPage_);
    qdWorkDir_ = session_.FWorkDir();
  }
  // The quantities page is kept, but it is given the file again on every selection.
  qdPage_->ShowQDFile(file);
}

CertDevice& TfrmTBMain::Key() { return context_.key; }

void TfrmTBMain::ShowPDFFile(const ContentNode& node, const fs::path& file) {
  // The view is created once, together with its sealing hooks, and is reused for every PDF node
  // after that.
  if (!pdfView_) {
    pdfView_ = new PdfView(*ui_, tsPDF_);
    tsPDF_->layout()->addWidget(pdfView_);
    connect(pdfView_, &PdfView::sealPlacementStarting, this, [this] { PrepareSealPicture(); });
    connect(pdfView_, &PdfView::sealRequested, this, [this](const SealRequest& request) { SealShownPdf(request); });
  }
  ShowPage(tsPDF_);
  // The node path and work folder record which document the shown file belongs to. SealShownPdf
  // checks both before sealing.
  pdfNodePath_ = node.PathBelowProject();
  pdfWorkDir_ = session_.FWorkDir();
  switch (PdfSealOfferFor(session_, node.element)) {
    case PdfSealOffer::Sealing: pdfView_->SetSealMode(PdfSealMode::Sealing); break;
    case PdfSealOffer::NeedsConversion:
      pdfView_->SetSealMode(PdfSealMode::Unavailable, QString::fromUtf8(kMsgConvertBeforeSealing));
      break;
    case PdfSealOffer::ReadOnly: pdfView_->SetSealMode(PdfSealMode::ReadOnly); break;
  }
  // The trusted CA file is passed to the view again for every file shown.
  pdfView_->SetTrustedCaFile(Key().TrustedCAFile());
  pdfView_->ShowPDFFile(file);
}

void TfrmTBMain::PrepareSealPicture() {
  bool ready = false;
  Guarded([&] {
    SealingKey key;
    if (Key().GetSealingKey(key, *ui_) != KeyResult::Done) return;  // told, or the PIN cancelled
    pdfView_->SetSealPicture(ChooseSealPicture(key, sealSettings_), sealSettings_.widthMm);
    ready = true;
  });
  // A missing key, a cancelled PIN or an exception all end the placement mode in the view.
  if (!ready) pdfView_->CancelSealing();
}

void TfrmTBMain::SealShownPdf(const SealRequest& request) {
  Guarded([&] {
    // The node is found again by path, because the tree may have been rebuilt since the PDF was
    // shown.
    ContentNode* node = session_.Tree() ? FindNodeByPath(*session_.Tree(), pdfNodePath_) : nullptr;
    // The shown file must still be that node's: the tree may have changed under the view.
    const auto file = node ? session_.LinkedFile(node->element) : std::nullopt;
    // The seal is silently skipped when the node is gone, when another document is open, or when
    // the view now shows a different file.
    if (!file || pdfWorkDir_ != session_.FWorkDir() || *file != pdfView_->FilePath()) return;
    TimedLogEntry logEntry(context_.logFile, "盖章", *file);
    KeyPdfSigner signer(Key(), *ui_);
    const bool sealed = RunBusy(QStringLiteral("正在盖章，请等待..."), [&](const OperationControl& control) {
      return SealBidPdf(session_, node->element, request, signer, *ui_, control);
    });
    logEntry.Finished(sealed);
    if (!sealed) return;
    // The view is reloaded only after a successful seal, so that it shows the sealed file.
    pdfView_->Reload();
    ui_->ShowMsgBox("盖章成功！", "提示", InfoFlags());
  });
}

void TfrmTBMain::ShowOfficeDocument(const ContentView& view, const ContentNode& node) {
  // The name the tree shows; the page adds the file's extension.
  const std::string name = node.caption.empty() ? Attr(node.element, "fcWjm") : node.caption;
  ShowPage(tsOffice_);
  tsOffice_->OpenOfficeDocument(
      view.kind == ContentKind::Spreadsheet ? OfficeKind::Spreadsheet : OfficeKind::WordProcessor,
      {view.file, session_.FWorkDir(), name});
}

void TfrmTBMain::SetOfficePreview(const fs::path& tempDir, const OfficePreviewSettings& settings) {
  tsOffice_->SetPreviewSettings(tempDir, settings);
}

void TfrmTBMain::DiscardDocumentPages() {
  // The PDF view is closed only when the document changed. Reopening the same bid keeps the view
  // as it is.
  if (pdfView_ && pdfWorkDir_ != session_.FWorkDir()) {
    pdfView_->CloseDocument();
    pdfNodePath_.clear();
    pdfWorkDir_.clear();
  }
  // A document of the bid closed or replaced: a conversion of it under way ends.
  if (tsOffice_->Kind() != OfficeKind::None && tsOffice_->Document().workDir != session_.FWorkDir())
    tsOffice_->Release();
  if (qdPage_ && qdWorkDir_ != session_.FWorkDir()) {
    // Deleting an editor widget also takes it out of its page's layout. The next show then creates
    // a new one.
    delete qdPage_;
    qdPage_ = nullptr;
    qdWorkDir_.clear();
  }
  if (pbsz_ && pbszWorkDir_ != session_.FWorkDir()) {
    delete pbsz_;
    pbsz_ = nullptr;
    pbszWorkDir_.clear();
  }
  // Both inspection lists share one work-folder record, so they are discarded together.
  if ((tenderList_ || bidList_) && listsWorkDir_ != session_.FWorkDir()) {
    delete tenderList_;
    delete bidList_;
    tenderList_ = bidList_ = nullptr;
    listsWorkDir_.clear();
  }
}

void TfrmTBMain::ShowInspectionList(const ContentView& view) {
  const bool tender = view.kind == ContentKind::TenderInspection;
  QWidget* page = tender ? tsZBJJCGL_ : tsTBJJCGL_;
  // editor is a reference to the member pointer, so creating an editor fills the slot that belongs
  // to that list.
  TfrmJJCQDBJ*& editor = tender ? tenderList_ : bidList_;
  if (!editor) {
    editor = new TfrmJJCQDBJ(*ui_, page);
    page->layout()->addWidget(editor);
    listsWorkDir_ = session_.FWorkDir();
    // An unsaved list is unsaved work of the bid: the exit question covers it.
    connect(editor, &TfrmJJCQDBJ::Edited, this, &TfrmTBMain::DocumentChanged);
    connect(editor, &TfrmJJCQDBJ::Saved, this, &TfrmTBMain::DocumentChanged);
    // The list is opened only when its editor is created, so selecting the node again keeps the
    // edits on screen.
    editor->Open(view.file, view.readOnly, tender ? "（招标）" : "（投标）");
  }
  ShowPage(page);
}

bool TfrmTBMain::AskAboutUnsavedInspectionPrices() {
  // The bid list is asked first. Only a failed save stops the document from closing, and any other
  // outcome lets it proceed.
  for (TfrmJJCQDBJ* editor : {bidList_, tenderList_}) {
    // The person has been told why the list could not be written: the document stays open.
    if (editor && editor->AskToSaveBeforeClosing() == TfrmJJCQDBJ::ClosingOutcome::SaveFailed) return false;
  }
  return true;
}

void TfrmTBMain::WritePendingInspectionPrices() {
  std::exception_ptr failure;
  // Exceptions are captured inside the lambda so that they can cross from the GUI thread back to
  // the caller, where they are rethrown.
  auto write = [&] {
    try {
      for (TfrmJJCQDBJ* editor : {bidList_, tenderList_})
        if (editor) editor->WritePendingPrices();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  // When the session writes from a worker, the editors are written on the GUI thread while the
  // worker blocks. From the GUI thread itself a blocking queued call would deadlock, which is why
  // this thread calls directly.
  if (QThread::currentThread() == thread()) write();
  else QMetaObject::invokeMethod(this, write, Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

bool TfrmTBMain::ExecBidInformation(const fs::path& pbbf, const fs::path& record, bool readOnly) {
  // A dialog set in bidInfoDialog_ takes the place of the standard bid-information dialog.
  if (bidInfoDialog_) return bidInfoDialog_(pbbf, record, readOnly);
  return ExecTbxx(pbbf, record, readOnly, *ui_, this);
}

void TfrmTBMain::ShowBidInformation(bool readOnly) {
  Guarded([&] {
    // wasFile records whether the bid-information element already carried a record file name (WJM)
    // before the dialog.
    const bool wasFile = session_.SGTBS() && !Attr(session_.SGTBS(), "WJM").empty();
    const BidInfoDialog dialog = [this](const fs::path& pbbf, const fs::path& record, bool ro) {
      return ExecBidInformation(pbbf, record, ro);
    };
    // Only the first record written into an editable bid changes the tree. A read-only view, or a
    // record that already existed, needs no rebuild.
    if (ConfirmBidInformation(session_, readOnly, dialog, *ui_) && !readOnly && !wasFile) {
      // The node now carries the record, which changes its path key: the selection follows
      // it, and the tree shows it as a file after this selection change.
      const ContentNode* node = NodeOf(tvTB_->currentItem());
      if (node && node->element == session_.SGTBS()) selectedPath_ = node->PathBelowProject();
      // The rebuild is deferred until the current selection change has returned, so the tree is
      // not cleared while its own signal is being handled.
      QTimer::singleShot(0, this, [this] { RefreshDocumentView(); });
    }
  });
}

// ---- enabled rules --------------------------------------------------------------------

void TfrmTBMain::UpdateActions() {
  if (busy_ > 0) return;
  const ContentNode* node = SelectedNode();
  // The commands that need no document are always enabled. Every other command's state comes from
  // the session's rules.
  actNewTBS_->setEnabled(true);
  actOpen_->setEnabled(true);
  actOpenDataDir_->setEnabled(true);
  actExit_->setEnabled(true);
  actSave_->setEnabled(session_.CanSave());
  actSaveAs_->setEnabled(session_.CanSaveAs());
  actConvert_->setEnabled(session_.CanConvert());
  actGenerateTBS_->setEnabled(session_.CanGenerate());
  actJsbXy_->setEnabled(session_.CanRespond());
  actCertInfo_->setEnabled(session_.CanShowCertInfo());
  // node may be null when nothing is selected. The session's Can* rules then decide without a
  // node.
  actAddFile_->setEnabled(session_.CanAdd(node));
  actRenameFile_->setEnabled(session_.CanRename(node));
  actDeleteFile_->setEnabled(session_.CanDelete(node));
  actExportFile_->setEnabled(session_.CanExport(node));
}

// ---- running work ---------------------------------------------------------------------

void TfrmTBMain::Guarded(const std::function<void()>& work) {
  // Work under way owns the session; a command arriving meanwhile (a queued shortcut, a
  // recent-file entry) waits for the person to ask again.
  if (busy_ > 0) return;
  // CancelledError is caught before the general case, so a cancel is only logged and never shown
  // as an error. Exceptions not derived from std::exception pass through.
  try {
    work();
  } catch (const CancelledError& cancelled) {
    // The person stopped it: nothing to show, a line in the log.
    WriteAppLogTo(context_.logFile, cancelled.what());
  } catch (const std::exception& error) {
    LogShownError(context_.logFile, error.what());
    ui_->ShowMsgBox(error.what(), "错误", ErrorFlags());
  }
}

bool TfrmTBMain::RunBusy(const QString& prompt, const std::function<bool(const OperationControl&)>& work) {
  // busy_ counts nested levels. ScopeExit lowers the count even when the work throws, so no
  // failure can leave the window busy.
  ++busy_;
  ScopeExit leave([this] { LeaveBusy(); });
  return RunWithWaiting(this, windowTitle(), prompt, work);
}

void TfrmTBMain::LeaveBusy() {
  // Only the outermost level acts on what was held back. A pending refresh rebuilds the whole
  // view, otherwise just the extraction count is updated, and held edits are then reported once.
  if (--busy_ > 0) return;
  if (refreshPending_.exchange(false)) RefreshDocumentView();
  else ShowExtractionProgress();
  if (modifiedPending_) {
    modifiedPending_ = false;
    session_.NotifyDocumentChanged();
  }
  UpdateActions();
}

// ---- actions --------------------------------------------------------------------------

void TfrmTBMain::actNewTBSExecute() {
  Guarded([&] {
    // An empty tender path opens the wizard with no file filled in.
    if (MayReplaceDocument()) NewBidFromTender({});
  });
}

void TfrmTBMain::NewBidFromTender(const fs::path& tender) {
  const fs::path created = RunNewBidWizard(context_.workspace, *ui_, this, tender);
  // A cancelled wizard, or one whose file does not exist, returns an empty path, and nothing
  // further happens.
  if (created.empty()) return;
  ui_->ShowMsgBox("新建投标书成功！", "提示", InfoFlags());
  LoadTBS(created);
}

void TfrmTBMain::actOpenExecute() {
  Guarded([&] {
    if (!MayReplaceDocument()) return;
    // The filter offers the editable, for-sealing and formal stages and starts in the user data
    // folder. Tender files are not offered.
    const FileDialog dialog{"选择已发布的招标文件",
                            {{"可编辑投标文件", {"*.tbt"}},
                             {"待签章投标文件", {"*.tbz"}},
                             {"正式投标文件/资格预审申请文件", {"*.tbs", "*.zgs"}}},
                            context_.workspace.userDataDir,
                            {}};
    const auto chosen = ui_->ChooseOpenFile(dialog);
    if (!chosen) return;
    LoadTBS(*chosen);
  });
}

void TfrmTBMain::actSaveExecute() {
  Guarded([&] {
    // Enabled states can lag by up to one idle tick, so the save rule is checked again here.
    if (!session_.CanSave()) return;
    TimedLogEntry logEntry(context_.logFile, "保存投标书", session_.FTBSFile());
    logEntry.Finished(RunBusy(QStringLiteral("正在保存投标书，请等待..."),
                              [&](const OperationControl& control) { return session_.Save(*ui_, control); }));
  });
}

void TfrmTBMain::actSaveAsExecute() {
  Guarded([&] {
    if (!session_.CanSaveAs()) return;
    TimedLogEntry logEntry(context_.logFile, "另存投标书", session_.FTBSFile());
    logEntry.Finished(RunBusy(QStringLiteral("正在保存投标书，请等待..."),
                              [&](const OperationControl& control) { return session_.SaveAs(*ui_, control); }));
  });
}

void TfrmTBMain::actConvertExecute() {
  Guarded([&] {
    if (!session_.CanConvert()) return;
    ShowPage(tsHome_);
    const BidInfoDialog dialog = [this](const fs::path& pbbf, const fs::path& record, bool ro) {
      return ExecBidInformation(pbbf, record, ro);
    };
    if (!ConfirmForConversion(session_, dialog, *ui_)) return;
    // The target name is derived from the bid file and the user data folder, and the log entry
    // records it.
    const fs::path target = SealNameFromBid(session_.FTBSFile(), context_.workspace.userDataDir, true);
    TimedLogEntry logEntry(context_.logFile, "转换投标书", session_.FTBSFile());
    logEntry.SetTarget(target);
    // The conversion reshapes the tree on the worker; the view is rebuilt however it ends.
    ScopeExit refresh([this] { RefreshDocumentView(); });
    const bool converted = RunBusy(QStringLiteral("正在转换投标书，请等待..."), [&](const OperationControl& control) {
      const ConversionResult result = ConvertConfirmedBid(session_, target, *ui_, control);
      // The conversion counts as successful only when FinishConversion returns a non-empty path.
      return !FinishConversion(session_, result, target, *ui_, control).empty();
    });
    logEntry.Finished(converted);
    // The refresh from ScopeExit runs when this lambda returns. The deferred project page
    // therefore appears after the tree has been rebuilt.
    if (converted) QTimer::singleShot(0, this, [this] { ShowProjectPage(); });
  });
}
void TfrmTBMain::actGenerateTBSExecute() {
  Guarded([&] {
    if (!session_.CanGenerate()) return;
    WritePendingInspectionPrices();  // the formal bid carries the prices on screen
    ShowPage(tsHome_);
    TimedLogEntry logEntry(context_.logFile, "生成正式投标书", session_.FTBSFile());
    std::optional<FormalBidOutput> output;
    {
      // The dialog works on the session off this thread: the idle rules wait meanwhile.
      ++busy_;
      ScopeExit leave([this] { LeaveBusy(); });
      TfrmGenerateTBS dialog(session_, context_.key, ProposedFormalBidName(session_), *ui_, this);
      // Returning here ends the whole command. ScopeExit still lowers busy_, and LeaveBusy catches
      // up on held refreshes.
      if (dialog.exec() != QDialog::Accepted) return;
      output = dialog.Output();
    }
    // Only a formal bid that passed its checks comes out of the dialog.
    if (!output) return;
    logEntry.SetTarget(output->target);
    // The project page appears only when the log entry's Finished call reports success for the
    // opened formal bid.
    if (logEntry.Finished(RunBusy(
            QStringLiteral("正在打开正式投标书，请等待..."),
            [&](const OperationControl& control) { return FinishGeneration(session_, *output, *ui_, control); })))
      ShowProjectPage();
  });
}
void TfrmTBMain::actJsbXyExecute() {
  // The response shows and digests the attached PDF files.
  if (!WaitForFiles({}, true)) return;
  Guarded([&] {
    const TechnicalResponseTarget target{session_.FTBSFile(), session_.FWorkDir(), session_.FConfigFile(),
                                         session_.FTbxyFile(), session_.FBSType() != kTypeTbz};
    RunTechnicalResponse(
        target,
        [this](const TechnicalResponseTarget& t) {
          ExecTbxy(t.workDir, t.configFile, t.tbxyFile, t.readOnly, *ui_, context_.logFile, this);
        },
        [](const fs::path& file) { return HashFile(file); }, [this] { DocumentChanged(); }, *ui_);
  });
}
void TfrmTBMain::actCertInfoExecute() {
  Guarded([&] {
    // The action may still be triggered in the interval before the idle tick updates its state, so
    // a closed bid is reported instead of shown.
    if (!session_.IsOpen()) {
      ui_->ShowMsgBox("请先打开电子标书", "提示", InfoFlags());
      return;
    }
    ShowCertificateInfo(session_.FCAInfoFile(), *ui_, this);
  });
}

void TfrmTBMain::actOpenDataDirExecute() {
  Guarded([&] {
    // With a bid open, the file manager shows that file. Otherwise it opens the default data
    // folder.
    if (session_.IsOpen()) ui_->RevealFile(session_.FTBSFile());
    else ui_->OpenFolder(context_.workspace.userDataDir);
  });
}

// close() goes through closeEvent, so exiting asks the same unsaved-work question as the window's
// close button.
void TfrmTBMain::actExitExecute() { close(); }

void TfrmTBMain::actAddFileExecute() {
  Guarded([&] {
    if (ContentNode* node = SelectedNode()) session_.AddFileToNode(*node, *ui_);
  });
}

void TfrmTBMain::actRenameFileExecute() {
  Guarded([&] {
    if (ContentNode* node = SelectedNode()) session_.RenameFileNode(*node, *ui_);
  });
}

void TfrmTBMain::actDeleteFileExecute() {
  Guarded([&] {
    ContentNode* node = SelectedNode();
    // Deleting and exporting first wait until the node's file is extracted. Adding and renaming do
    // not wait.
    if (node && WaitForNodeFile(*node)) session_.DeleteFileNode(*node, *ui_);
  });
}

void TfrmTBMain::actExportFileExecute() {
  Guarded([&] {
    ContentNode* node = SelectedNode();
    if (node && WaitForNodeFile(*node)) session_.ExportFileNode(*node, *ui_);
  });
}

// ---- recent files ---------------------------------------------------------------------

void TfrmTBMain::RebuildRecentMenu() {
  // An entry may be the one being clicked right now: retire the old ones later, not here.
  for (QAction* old : mniReopen_->actions()) {
    mniReopen_->removeAction(old);
    // The old entry loses its name, so a lookup by name finds only the new entries.
    old->setObjectName(QString());
    old->deleteLater();
  }
  int index = 0;
  for (const fs::path& file : session_.Recent().Files()) {
    QAction* entry = mniReopen_->addAction(QPath(file.filename()));
    // Entries are numbered from 1 in the order the session lists them.
    entry->setObjectName(QStringLiteral("mniReopen%1").arg(++index));
    entry->setData(QPath(file));
    entry->setStatusTip(QPath(file));
    // The path is captured by value, because the action that holds the lambda may be retired
    // later.
    connect(entry, &QAction::triggered, this, [this, file] { OpenRecentFile(file); });
  }
  // The submenu is disabled when the list is empty.
  mniReopen_->setEnabled(index > 0);
}

// The path is taken by value, because the entry that passed it is retired by RebuildRecentMenu
// during this call.
void TfrmTBMain::OpenRecentFile(fs::path file) {
  Guarded([&] {
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
      if (MayReplaceDocument()) LoadTBS(file);
      return;
    }
    ui_->ShowMsgBox("文件不存在！", "提示", InfoFlags());
    // A file that no longer exists is reported and dropped from the list, and the menu is rebuilt
    // right away.
    session_.Recent().Remove(file);
    RebuildRecentMenu();
  });
}

// ---- events ---------------------------------------------------------------------------

int TfrmTBMain::DocumentChanged() {
  // During busy work the change is held back and reported once by LeaveBusy. The function always
  // returns 1.
  if (busy_ > 0) modifiedPending_ = true;
  else session_.NotifyDocumentChanged();
  return 1;
}

bool TfrmTBMain::event(QEvent* event) {
  // The custom event lets other code report an edit by posting an event, which is then handled on
  // this thread.
  if (event->type() == DocumentChangedEvent) {
    DocumentChanged();
    event->accept();
    return true;
  }
  return QMainWindow::event(event);
}

bool TfrmTBMain::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == lblStatus_ || watched == statusBar()) && event->type() == QEvent::MouseButtonDblClick) {
    // The message shows the label's full text, which can be longer than the status bar has room
    // for.
    ui_->ShowMsgBox(StdStr(lblStatus_->text()), "当前打开的标书", InfoFlags());
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmTBMain::closeEvent(QCloseEvent* event) {
  // While work is under way the window refuses to close, so the session is never torn down under a
  // worker.
  if (busy_ > 0) {
    event->ignore();
    return;
  }
  bool close = false;
  // The exit question saves the bid when the person asks for it; the log tells when it did.
  const fs::path bidFile = session_.FTBSFile();
  // The file's write time is read before and after the question, so a save is logged only if the
  // file actually changed.
  const auto writtenBefore = WrittenAt(bidFile);
  TimedLogEntry logEntry(context_.logFile, "保存投标书", bidFile);
  Guarded([&] {
    RunBusy(QStringLiteral("正在保存投标书，请等待..."), [&](const OperationControl& control) {
      close = session_.AskExit(*ui_, control) == ExitDecision::Close;
      return close;
    });
  });
  const auto writtenAfter = WrittenAt(bidFile);
  // A missing time both before and after, or the same time, means no save happened.
  if (writtenAfter && writtenAfter != writtenBefore) logEntry.Finished(true);
  else logEntry.Dismiss();
  // The window closes only on the Close decision. A cancel, or an exception caught by Guarded,
  // leaves close false and the window open.
  if (close) event->accept();
  else event->ignore();
}

}  // namespace tbm
