#pragma once
#include <QEvent>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewers/BidSealing.h"
#include "workspace/BidSession.h"
#include "workspace/WorkspaceSetup.h"

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace tbm {

class CertDevice;
class PdfView;
class QtUserInterface;
class THomePage;
class TOfficePage;
struct OfficePreviewSettings;
class TProjectInfoPage;
class TfrmPBSZ;
class TfrmJJCQDBJ;
struct ContentView;
class TQDPage;

// The document the window opens from a program's arguments: the first one naming an existing
// bid (.tbt, .tbz, .tbs, .zgs, .tbswjm) or tender file (.zbs, .zgy), made absolute against the
// current folder; empty when none does.
std::filesystem::path DocumentArgument(const QStringList& arguments);

// What the main window works with, given by the program's start-up or a test: the folders
// and settings of bid documents, the skin, the application log, the bidder's key and the
// checks of bills of quantities being added.
struct MainWindowContext {
  WorkspaceSetup workspace;
  std::string skinName;           // empty: the style the platform gives
  std::filesystem::path logFile;  // records the operations and the errors shown; empty logs nothing
  CertDevice& key;                // opens formal bids and signs generated ones; must outlive the window
  QuantityChecks quantityChecks = {};
};

// The workbench's main window: the content tree of the open bid on the left, the page
// showing the selected node on the right, every command as an action. The window is thin:
// what the commands do is BidSession's; the window runs them, long ones off this thread
// behind the waiting window, and shows their outcome.
class TfrmTBMain : public QMainWindow {
  Q_OBJECT
 public:
  // ui: how the window talks to the person; null gives it its own Qt dialogs.
  explicit TfrmTBMain(MainWindowContext context, UserInterface* ui = nullptr, QWidget* parent = nullptr);
  ~TfrmTBMain() override;

  BidSession& Session() { return session_; }
  UserInterface& Ui() { return *ui_; }

  // The steps of the window's creation that may talk to the person: the skin, then the
  // document named by the arguments (DocumentArgument) is opened; without one the window is
  // maximised. A missing skin is reported and ends the steps there.
  void Startup(const QStringList& arguments);

  // Opens a document handed to the window from outside (the command line, another start of
  // the program, a drop): a bid of any stage takes the open one's place after the question
  // about unsaved changes; a tender file starts the new-bid wizard with it filled in.
  void OpenDocumentFile(const std::filesystem::path& file);

  // Opens a bid document behind the waiting window; the project page shows it afterwards.
  // Failures were told to the person (archive errors are thrown); false when not opened, and
  // the document open before stays open.
  bool LoadTBS(const std::filesystem::path& file);
  // Closes the open document after the inspection lists' own question (the replacing flows ask
  // the bid's question as well, in MayReplaceDocument).
  void CloseDocument();

  // Shows what the node stands for on the right-hand side.
  void ShowTreeNode(const ContentNode& node);
  void ShowPage(QWidget* page);

  // The enabled rules of every action, from the document state and the selected node. Runs
  // by itself whenever the interface is idle.
  void UpdateActions();

  // Posted or sent to the window by editors that changed the working folder.
  static const QEvent::Type DocumentChangedEvent;

 public slots:
  // The document-changed notification: the document counts as modified, so the exit asks
  // about saving. Answers 1, the acknowledgement editors expect.
  int DocumentChanged();
  // Another start of the program asked for this window, and for file unless it is empty. The
  // file is opened once no question or dialog is waiting for the person.
  void ActivateFromAnotherStart(const QString& file);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Files dragged from the file manager: onto a category of the tree they are added there,
  // anywhere else a bid or tender file among them is opened.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void CreateWorkArea();
  void CreateStatusLine();
  QAction* MakeAction(const char* name, const char* caption, const char* hint, const char* category,
                      void (TfrmTBMain::*handler)());

  void actNewTBSExecute();
  void actOpenExecute();
  void actSaveExecute();
  void actSaveAsExecute();
  void actConvertExecute();
  void actGenerateTBSExecute();
  void actOpenDataDirExecute();
  void actExitExecute();
  void actAddFileExecute();
  void actRenameFileExecute();
  void actDeleteFileExecute();
  void actExportFileExecute();
  void actJsbXyExecute();
  void actCertInfoExecute();
  void OpenRecentFile(std::filesystem::path file);
  // Before another bid takes the open one's place: asks about unsaved changes and saves when
  // told to. False keeps the open document.
  bool MayReplaceDocument();
  void NewBidFromTender(const std::filesystem::path& tender);
  void OpenHandedOverDocument();

  // What a drop at a point of the window does: add the files to a category (its path below the
  // project), or open a document; neither when nothing there takes them.
  struct DropTarget {
    std::optional<std::string> categoryPath;
    std::vector<std::filesystem::path> files;
    std::filesystem::path document;
  };
  DropTarget DropTargetAt(const QPoint& position, const QMimeData* data) const;
  void AddDroppedFiles(const std::string& categoryPath, const std::vector<std::filesystem::path>& files);

  // Runs an action's work; errors that reach here are shown, and the program goes on.
  void Guarded(const std::function<void()>& work);
  // Runs long work off this thread behind the waiting window; the actions are off meanwhile.
  bool RunBusy(const QString& prompt, const std::function<bool(const OperationControl&)>& work);
  void LeaveBusy();

  void SessionChanged();
  void RefreshDocumentView();
  // The session's extraction of the open bid, told from its workers: the status line's count
  // (a few times a second at most) and a damaged member's message.
  void WatchBackgroundExtraction();
  void ShowExtractionProgress();
  // Files of the open bid still being extracted are waited for behind the waiting window
  // (all of them when files is empty). False when that failed (told) or was cancelled.
  bool WaitForFiles(const std::vector<std::filesystem::path>& files, bool all);
  bool WaitForNodeFile(const ContentNode& node);
  void RebuildTree();
  void RebuildRecentMenu();
  void ShowProjectPage();
  void ShowMaximizedOnScreen();

 public:
  // The bid information dialog the window runs (the modal form by default); tests put a
  // scripted one in its place.
  void SetBidInfoDialog(std::function<bool(const std::filesystem::path&, const std::filesystem::path&, bool)> dialog) {
    bidInfoDialog_ = std::move(dialog);
  }
  // The seal's picture file and width (settings section Seal).
  void SetSealSettings(SealSettings settings) { sealSettings_ = std::move(settings); }
  // How the office page has LibreOffice convert documents, and the program's temporary folder
  // it works in (default: soffice, 60 seconds, the folder holding the working folder).
  void SetOfficePreview(const std::filesystem::path& tempDir, const OfficePreviewSettings& settings);

 private:
  void ShowEvaluationMethod();
  // The bill-of-quantities page: the viewer for a Zhejiang file, a notice for any other.
  void ShowQDFile(const std::filesystem::path& file);
  void ShowBidInformation(bool readOnly);
  // The PDF page: the file shown, verified, and sealed where the bid allows it.
  void ShowPDFFile(const ContentNode& node, const std::filesystem::path& file);
  // As "盖章" starts: the seal picture from the key (its PIN asked now, once per session of
  // the key), the settings or the certificate; placing stops when the key is not there.
  void PrepareSealPicture();
  // The bidder placed a seal on the shown file: it is sealed behind the waiting window.
  void SealShownPdf(const SealRequest& request);
  CertDevice& Key();
  // The office page with the node's word-processor or spreadsheet file.
  void ShowOfficeDocument(const ContentView& view, const ContentNode& node);
  void DiscardDocumentPages();
  // The inspection lists of the open document: built on first selection of their node.
  void ShowInspectionList(const ContentView& view);
  // Before the document closes or is replaced: the lists' own question about unsaved prices.
  // False when a list could not be written (the person was told why).
  bool AskAboutUnsavedInspectionPrices();
  // Writes unsaved prices into the working folder before the bid is packed (from any thread).
  void WritePendingInspectionPrices();
  // The bid information dialog as the conversion and the tree need it.
  bool ExecBidInformation(const std::filesystem::path& pbbf, const std::filesystem::path& record, bool readOnly);
  void tvTBChange(QTreeWidgetItem* current);
  void tvTBContextMenu(const QPoint& position);
  ContentNode* SelectedNode() const;
  QTreeWidgetItem* FindItem(const std::string& path) const;

  MainWindowContext context_;
  BidSession session_;
  std::unique_ptr<QtUserInterface> ownUi_;
  UserInterface* ui_;

  QAction* actNewTBS_ = nullptr;
  QAction* actOpen_ = nullptr;
  QAction* actSave_ = nullptr;
  QAction* actSaveAs_ = nullptr;
  QAction* actConvert_ = nullptr;
  QAction* actGenerateTBS_ = nullptr;
  QAction* actOpenDataDir_ = nullptr;
  QAction* actExit_ = nullptr;
  QAction* actAddFile_ = nullptr;
  QAction* actRenameFile_ = nullptr;
  QAction* actDeleteFile_ = nullptr;
  QAction* actExportFile_ = nullptr;
  QAction* actJsbXy_ = nullptr;
  QAction* actCertInfo_ = nullptr;

  QMenu* mniReopen_ = nullptr;
  QMenu* pmTree_ = nullptr;
  QToolBar* tbOperation_ = nullptr;
  QSplitter* splMain_ = nullptr;
  QTreeWidget* tvTB_ = nullptr;
  QStackedWidget* pgcTBClient_ = nullptr;
  THomePage* tsHome_ = nullptr;
  QWidget* tsPDF_ = nullptr;
  TProjectInfoPage* tsXMXX_ = nullptr;
  QWidget* tsGCLQD_ = nullptr;
  TOfficePage* tsOffice_ = nullptr;
  QWidget* tsPbcs_ = nullptr;
  QWidget* tsZBJJCGL_ = nullptr;
  QWidget* tsTBJJCGL_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QLabel* lblExtraction_ = nullptr;
  // Set while an update of the extraction count is on its way to this thread.
  std::shared_ptr<std::atomic<bool>> extractionUpdateQueued_ = std::make_shared<std::atomic<bool>>(false);
  // The evaluation method viewer belongs to the open document: built on first selection of
  // its node, thrown away when another document opens or the document closes.
  TfrmPBSZ* pbsz_ = nullptr;
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&, bool)> bidInfoDialog_;
  std::filesystem::path pbszWorkDir_;
  // The tender's and the bid's inspection lists, one of each per open document.
  TfrmJJCQDBJ* tenderList_ = nullptr;
  TfrmJJCQDBJ* bidList_ = nullptr;
  std::filesystem::path listsWorkDir_;
  // The bill-of-quantities page's content, likewise the open document's.
  TQDPage* qdPage_ = nullptr;
  std::filesystem::path qdWorkDir_;
  // The PDF page's view, built on first use; the node it shows (PathBelowProject) and the
  // working folder that node belongs to.
  PdfView* pdfView_ = nullptr;
  std::string pdfNodePath_;
  std::filesystem::path pdfWorkDir_;
  SealSettings sealSettings_;

  QTimer idleTimer_;
  int busy_ = 0;
  // Set by the session when work off this thread changed the document; the window catches
  // up once the work is done.
  std::atomic<bool> refreshPending_{false};
  bool modifiedPending_ = false;
  // A document another start of the program handed over, waiting for the person to be free.
  std::filesystem::path handedOver_;
  // PathBelowProject of the selected node, kept across rebuilds of the tree.
  std::optional<std::string> selectedPath_;
};

}  // namespace tbm
