// The main window driven the way a person drives it: actions triggered by objectName, tree
// nodes selected, dialogs answered by a scripted person.
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <optional>

#include "GuiTestSupport.h"
#include "core/IniFile.h"
#include "gui/Icons.h"
#include "gui/TfrmNewTBS.h"
#include "workspace/DocumentTypes.h"

namespace tbm {

namespace fs = std::filesystem;
namespace {

using namespace test;

// Adds nothing to GuiTest. Each test builds its own TfrmTBMain from WindowContext() with its own
// ScriptedUserInterface, so no window or queued answer carries over from one test to the next.
class MainWindowTest : public GuiTest {};

QString BaseCaption() { return QStringLiteral("投标文件管理 ") + QString::fromUtf8(kAppVersion); }

// Object names of a menu's or toolbar's entries, "|" for separators, the text for submenus.
QString Entries(const QList<QAction*>& actions) {
  // Builds one space-joined string from a list of actions so a whole menu can be compared in one
  // expectation. For example, actNewTBS, a separator, a submenu captioned 最近打开文件 and actExit give
  // "actNewTBS | 最近打开文件 | actExit".
  QStringList names;
  for (QAction* action : actions) {
    // Separators are checked first, then submenus, which are listed by their text rather than
    // their objectName; every other action is listed by its objectName.
    if (action->isSeparator()) names << QStringLiteral("|");
    else if (action->menu()) names << action->text();
    else names << action->objectName();
  }
  return names.join(QLatin1Char(' '));
}

// Captions of the recent-files submenu "mniReopen", in menu order. The recent-files test expects
// bare file names such as "投标6.tbt", newest first.
QStringList RecentEntries(const TfrmTBMain& window) {
  QStringList texts;
  for (QAction* action : Child<QMenu>(window, "mniReopen")->actions()) texts << action->text();
  return texts;
}

// For each of the fourteen actions, checks the caption, the hint (used for both the status tip and
// the tooltip), the "category" property and the shortcut. It also checks that every icon draws
// something and that no two icons look alike.
TEST_F(MainWindowTest, EveryActionCarriesItsCaptionHintCategoryShortcutAndOwnIcon) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  // A default-constructed shortcut in a case means the action must carry no shortcut at all.
  struct Case {
    const char* name;
    const char* caption;
    const char* hint;
    const char* category;
    QKeySequence shortcut;
  };
  const Case cases[] = {
      {"actNewTBS", "新建", "新建投标书", "File", QKeySequence(QStringLiteral("Ctrl+N"))},
      {"actOpen", "打开", "打开投标书", "File", QKeySequence(QStringLiteral("Ctrl+O"))},
      {"actSave", "保存", "保存投标书", "File", QKeySequence(QStringLiteral("Ctrl+S"))},
      {"actSaveAs", "另存为...", "投标书另存为其它名字", "File", {}},
      {"actConvert", "转换", "转换投标书后才可签章", "File", {}},
      {"actGenerateTBS", "生成", "生成投标书", "File", {}},
      {"actOpenDataDir", "打开标书文件目录", "打开默认的标书文件存放目录，或定位当前打开的投标书", "File", {}},
      {"actExit", "退出", "退出程序", "File", {}},
      {"actAddFile", "添加文件", "添加文件到投标书中", "Operation", {}},
      {"actRenameFile", "重命名", "重命名文件", "Operation", QKeySequence(Qt::Key_F2)},
      {"actDeleteFile", "删除", "删除选定的文件", "Operation", QKeySequence(Qt::Key_Delete)},
      {"actExportFile", "导出", "导出文件到磁盘上", "Operation", {}},
      {"actJsbXy", "投标响应", "技术标文件响应评标要素页码", "Operation", {}},
      {"actCertInfo", "证书信息", "查看标书的数字证书相关信息", "Operation", {}},
  };
  // A fully transparent reference picture; an action icon whose Picture equals it counts as
  // drawing nothing.
  QImage blank(32, 32, QImage::Format_ARGB32);
  blank.fill(Qt::transparent);
  std::vector<QImage> pictures;
  for (const Case& c : cases) {
    // Names the action in every failure raised inside this iteration.
    SCOPED_TRACE(c.name);
    QAction* action = Action(window, c.name);
    // ASSERT rather than EXPECT, because every following line dereferences the action.
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString::fromUtf8(c.caption));
    EXPECT_EQ(action->statusTip(), QString::fromUtf8(c.hint));
    EXPECT_EQ(action->toolTip(), QString::fromUtf8(c.hint));
    EXPECT_EQ(action->property("category").toString(), QString::fromLatin1(c.category));
    EXPECT_EQ(action->shortcut(), c.shortcut);
    pictures.push_back(Picture(action->icon()));
    EXPECT_NE(pictures.back(), blank);
  }
  // Compares all pairs of the fourteen pictures, 14·13/2 = 91 comparisons. Each failure names both
  // actions that look alike.
  for (std::size_t i = 0; i < pictures.size(); ++i)
    for (std::size_t j = i + 1; j < pictures.size(); ++j)
      EXPECT_NE(pictures[i], pictures[j]) << cases[i].name << " looks like " << cases[j].name;
}

// Fixes the order of entries in the menu bar, in each menu, in the tree's context menu and on the
// toolbar, plus the toolbar's button style and size.
TEST_F(MainWindowTest, MenusToolbarAndContextMenuOfferTheActionsInTheirOrder) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  EXPECT_EQ(window.windowTitle(), BaseCaption());

  QStringList titles;
  for (QAction* menu : window.menuBar()->actions()) titles << menu->text();
  // The "&" before a letter marks that menu's keyboard mnemonic, so the letter is part of the
  // expected title.
  EXPECT_EQ(titles, (QStringList{"文件(&F)", "操作(&O)", "帮助(&H)"}));
  EXPECT_EQ(Entries(Child<QMenu>(window, "mniFile")->actions()),
            "actNewTBS actOpen actSave actSaveAs actGenerateTBS actOpenDataDir | 最近打开文件 | actExit");
  EXPECT_EQ(Entries(Child<QMenu>(window, "mniOperation")->actions()),
            "actAddFile actRenameFile actDeleteFile actExportFile | actJsbXy actCertInfo");
  // The Help menu exists but is expected to hold no entries.
  EXPECT_TRUE(Child<QMenu>(window, "mniHelp")->actions().isEmpty());
  // The tree's context menu offers only the four file operations, with no separators between them.
  EXPECT_EQ(Entries(Child<QMenu>(window, "pmTree")->actions()), "actAddFile actRenameFile actDeleteFile actExportFile");

  auto* toolbar = Child<QToolBar>(window, "tbOperation");
  // Unlike the menus, the toolbar includes actConvert and groups the actions into five separated
  // blocks, with actExit at the end.
  EXPECT_EQ(Entries(toolbar->actions()),
            "actNewTBS actOpen actSave | actConvert actGenerateTBS | actAddFile actRenameFile actDeleteFile "
            "actExportFile | actJsbXy actCertInfo | actExit");
  EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  // Separators are skipped; every other toolbar action must have a 60×60 button.
  for (QAction* action : toolbar->actions()) {
    if (action->isSeparator()) continue;
    EXPECT_EQ(toolbar->widgetForAction(action)->size(), QSize(60, 60)) << action->objectName().toStdString();
  }
}

// The window is shown and waited for before any widget is measured, so the splitter has laid out
// its two widgets when sizes() is read.
TEST_F(MainWindowTest, WorkAreaHasTheTreeBesideThePagesAndAStatusLine) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // The tree must be the splitter's first widget and the page stack its second.
  auto* splitter = Child<QSplitter>(window, "splMain");
  auto* tree = Child<QTreeWidget>(window, "tvTB");
  auto* pages = Child<QStackedWidget>(window, "pgcTBClient");
  EXPECT_EQ(splitter->widget(0), tree);
  EXPECT_EQ(splitter->widget(1), pages);
  // The tree's side of the splitter starts 232 pixels wide.
  EXPECT_EQ(splitter->sizes().first(), 232);
  // The tree itself never edits captions; renaming goes through actRenameFile, which takes the new
  // name from the scripted text prompt.
  EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);

  QStringList names;
  for (int i = 0; i < pages->count(); ++i) names << pages->widget(i)->objectName();
  // Exactly eight pages, in this order. The page tests below select them by these objectNames
  // through CurrentPage.
  EXPECT_EQ(names,
            (QStringList{"tsHome", "tsPDF", "tsXMXX", "tsGCLQD", "tsOffice", "tsPbcs", "tsZBJJCGL", "tsTBJJCGL"}));
  EXPECT_EQ(CurrentPage(window), "tsHome");
  // With no document open the status line is empty.
  EXPECT_TRUE(Child<QLabel>(window, "lblStatus")->text().isEmpty());
}

// The enabled state of the document actions follows the type of the open file. The file operations
// stay off here, because after opening the project node is selected, or nothing is.
TEST_F(MainWindowTest, EnabledRulesFollowTheOpenDocumentType) {
  // Only the .tbt is built. The .tbz is the same archive copied under a .tbz name, and
  // MakeUnencryptedFormal makes the .tbswjm from the .tbt.
  const fs::path tbt = MakeBid();
  const fs::path tbz = CopyAs(tbt, "示例工程(投标签章).tbz");
  const fs::path tbswjm = MakeUnencryptedFormal(tbt);
  struct Case {
    const char* name;
    fs::path file;
    bool save, saveAs, convert, generate, respond, certInfo;
  };
  // Reading the table: a .tbt can save and convert but not generate. A .tbz can save, generate and
  // respond. A .tbswjm only allows save-as. Every opened type allows the certificate information.
  const Case cases[] = {
      {"no document", {}, false, false, false, false, false, false},
      {".tbt", tbt, true, true, true, false, false, true},
      {".tbz", tbz, true, true, false, true, true, true},
      {".tbswjm", tbswjm, false, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUserInterface ui;
    TfrmTBMain window(WindowContext(), &ui);
    // The "no document" case loads nothing. If loading fails, the messages the window showed are
    // printed with the failure.
    if (!c.file.empty()) {
      ASSERT_TRUE(window.LoadTBS(c.file)) << testing::PrintToString(ui.Texts());
    }
    EXPECT_EQ(Action(window, "actSave")->isEnabled(), c.save);
    EXPECT_EQ(Action(window, "actSaveAs")->isEnabled(), c.saveAs);
    EXPECT_EQ(Action(window, "actConvert")->isEnabled(), c.convert);
    EXPECT_EQ(Action(window, "actGenerateTBS")->isEnabled(), c.generate);
    EXPECT_EQ(Action(window, "actJsbXy")->isEnabled(), c.respond);
    EXPECT_EQ(Action(window, "actCertInfo")->isEnabled(), c.certInfo);
    // These four actions must be enabled whatever is or is not open.
    for (const char* always : {"actNewTBS", "actOpen", "actOpenDataDir", "actExit"})
      EXPECT_TRUE(Action(window, always)->isEnabled()) << always;
    // Nothing or the project is selected: no file operation applies.
    for (const char* fileOperation : {"actAddFile", "actRenameFile", "actDeleteFile", "actExportFile"})
      EXPECT_FALSE(Action(window, fileOperation)->isEnabled()) << fileOperation;
  }
}

// The four file operations depend on the kind of selected node, and in a .tbz they are restricted
// further.
TEST_F(MainWindowTest, FileOperationsFollowTheSelectedNodeAndTheDocumentType) {
  const fs::path tbt = MakeBidWithFile();
  const fs::path tbz = CopyAs(tbt, "示例工程(投标签章).tbz");
  struct Case {
    const char* node;
    bool add, rename, remove, exportFile;
  };
  // Cases on the editable .tbt. Only a category can take a new file, and only a file of the bid
  // can be renamed or deleted.
  const Case editable[] = {
      {"技术标文件", true, false, false, false},              // a category with a file TYPE
      {"技术标文件文件", false, true, true, true},            // a file of the bid
      {"投标信息", false, false, false, false},               // SGTBS: never
      {"建施-01 建筑设计总说明", false, false, false, true},  // a tender file: export only
      {"投标文件", false, false, false, false},
  };
  // Cases on the .tbz copy of the same bid. Adding is off even on the category, and a bid file may
  // only be exported.
  const Case sealing[] = {
      {"技术标文件", false, false, false, false},
      {"技术标文件文件", false, false, false, true},
  };
  // Selects the node by caption, then reads the four actions' enabled state.
  auto check = [](TfrmTBMain& window, const Case& c) {
    SCOPED_TRACE(c.node);
    Select(window, c.node);
    EXPECT_EQ(Action(window, "actAddFile")->isEnabled(), c.add);
    EXPECT_EQ(Action(window, "actRenameFile")->isEnabled(), c.rename);
    EXPECT_EQ(Action(window, "actDeleteFile")->isEnabled(), c.remove);
    EXPECT_EQ(Action(window, "actExportFile")->isEnabled(), c.exportFile);
  };
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  std::vector<bool> informationShown;  // read-only flag of each showing
  // Stands in for the bid-information dialog: it records the read-only flag of each showing and
  // returns false.
  window.SetBidInfoDialog([&](const fs::path&, const fs::path&, bool readOnly) {
    informationShown.push_back(readOnly);
    return false;
  });
  ASSERT_TRUE(window.LoadTBS(tbt));
  for (const Case& c : editable) check(window, c);
  // Across all five selections the dialog came up exactly once, for 投标信息, and not read-only.
  EXPECT_EQ(informationShown, std::vector<bool>{false}) << "selecting the information node shows its dialog";
  // The same window now opens the .tbz copy, without any scripted answer being queued.
  ASSERT_TRUE(window.LoadTBS(tbz));
  // The tender branch present in the .tbt tree must be absent in the .tbz tree.
  EXPECT_EQ(Node(window, "招标文件"), nullptr) << "a .tbz shows no tender branch";
  for (const Case& c : sealing) check(window, c);
}

// The tree shows the project as its only top-level item, with the tender and bid branches below
// it. Every item that has children starts expanded.
TEST_F(MainWindowTest, TreeMirrorsTheDocumentFullyExpandedWithDistinctIcons) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  auto* tree = Child<QTreeWidget>(window, "tvTB");
  // Exactly one top-level item, captioned with the project name from the sample bid.
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), "临平区星桥小学迁建工程施工招标");
  // Exactly two branches below the project: the tender branch first, then the bid branch.
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0)->text(0), "招标文件");
  EXPECT_EQ(root->child(1)->text(0), "投标文件");
  QStringList bidSide;
  for (int i = 0; i < root->child(1)->childCount(); ++i) bidSide << root->child(1)->child(i)->text(0);
  // The six children of the bid branch, in order.
  EXPECT_EQ(bidSide, (QStringList{"投标信息", "评标办法", "资信标", "商务标", "技术标", "检（监）测清单及报价"}));
  // Walks every item in the tree. An item with children must be expanded; a leaf passes either
  // way.
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    EXPECT_TRUE((*it)->childCount() == 0 || (*it)->isExpanded()) << (*it)->text(0).toStdString();

  // Project, tender branch, bid branch, category, tender category with children, the three
  // sections, and files of three kinds: each looks different.
  const std::vector<std::string> distinct = {"临平区星桥小学迁建工程施工招标",
                                             "招标文件",
                                             "投标文件",
                                             "投标信息",
                                             "招标图纸",
                                             "资信标",
                                             "商务标",
                                             "技术标",
                                             "建施-01 建筑设计总说明",
                                             "第四章 合同条款及格式",
                                             "招标工程量清单文件"};
  // Renders the icon of each of the eleven listed nodes. All 55 pairs must differ, and each
  // failure names both captions.
  std::vector<QImage> pictures;
  for (const std::string& caption : distinct) {
    QTreeWidgetItem* item = Node(window, caption);
    ASSERT_NE(item, nullptr) << caption;
    pictures.push_back(Picture(item->icon(0)));
  }
  for (std::size_t i = 0; i < pictures.size(); ++i)
    for (std::size_t j = i + 1; j < pictures.size(); ++j)
      EXPECT_NE(pictures[i], pictures[j]) << distinct[i] << " looks like " << distinct[j];
  // Categories look alike; bill-of-quantities files of the .swz/.swt kinds look like XML.
  EXPECT_EQ(Picture(Node(window, "技术标文件")->icon(0)), Picture(Node(window, "投标函")->icon(0)));
  // The lookup accepts an upper-case extension, and both bill-of-quantities extensions map to the
  // XML picture.
  EXPECT_EQ(Picture(FileTypeIcon(".SWZ")), Picture(FileTypeIcon(".xml")));
  EXPECT_EQ(Picture(FileTypeIcon(".swt")), Picture(FileTypeIcon(".xml")));
  // The XML and PDF pictures must differ, so the two equalities above are not trivially true.
  EXPECT_NE(Picture(FileTypeIcon(".xml")), Picture(FileTypeIcon(".pdf")));
}

// A file handed over by another start of the program while a modal dialog is running must not open
// until that dialog has closed.
TEST_F(MainWindowTest, AFileHandedOverWhileADialogIsUpWaitsForTheDialog) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  const fs::path bid = MakeBid();
  QDialog dialog(&window);
  bool openDuringDialog = true;
  // A zero-delay timer fires only once dialog.exec() below is running its event loop. The
  // hand-over therefore arrives during the modal dialog. 400 ms later the test records whether the
  // bid opened and closes the dialog.
  QTimer::singleShot(0, [&] {
    window.ActivateFromAnotherStart(QPath(bid));
    QTimer::singleShot(400, [&] {
      openDuringDialog = window.Session().IsOpen();
      dialog.reject();
    });
  });
  // Blocks until the inner timer rejects the dialog.
  dialog.exec();
  EXPECT_FALSE(openDuringDialog);
  // WaitFor polls until the handed-over file is the session's file, which proves the hand-over was
  // queued rather than dropped.
  EXPECT_TRUE(WaitFor([&] { return window.Session().FTBSFile() == bid; }));
}

// Files dropped on a category go through the same checks as actAddFile, one message per file in
// drop order. Elsewhere in the window, files that are not documents are refused.
TEST_F(MainWindowTest, FilesDroppedOnACategoryAreAddedOneByOneWithTheAddChecks) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  window.show();
  const fs::path report = scratch / "Report.pdf";
  const fs::path letter = scratch / "Letter.doc";
  const fs::path appendix = scratch / "附录.pdf";
  // A directory whose name ends in .pdf. It must produce no message, so only three texts are
  // expected for the four paths.
  const fs::path folder = scratch / "Folder.pdf";  // not a file: not part of the drop
  WriteFile(report, fixtures::MinimalPdf("Report"));
  WriteFile(letter, "a letter");
  WriteFile(appendix, fixtures::MinimalPdf("Appendix"));
  fs::create_directories(folder);

  // Drops on the point where the 技术标文件 node is drawn. DropFiles returns whether the window
  // accepted the drop.
  ASSERT_TRUE(DropFiles(window, {report, letter, folder, appendix}, PointOf(window, Node(window, "技术标文件"))));
  // The two PDFs are added. The .doc is refused because this category takes only .pdf files, and
  // the directory is skipped silently.
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{"添加文件成功！", "只能添加.pdf类型的文件！", "添加文件成功！"}));
  // Two children: the report and the appendix.
  EXPECT_EQ(Node(window, "技术标文件")->childCount(), 2);
  EXPECT_TRUE(window.Session().IsModified());

  // Where nothing takes them (the project node, the page) files that are no documents are
  // refused, and nothing is asked.
  ui.messages.clear();
  // Dropping on the project node is refused with no message.
  EXPECT_FALSE(DropFiles(window, {report}, PointOf(window, Child<QTreeWidget>(window, "tvTB")->topLevelItem(0))));
  auto* pages = Child<QStackedWidget>(window, "pgcTBClient");
  // The centre of the page stack in window coordinates, used as a drop point where no category
  // lies.
  const QPoint onPage = pages->mapTo(&window, pages->rect().center());
  EXPECT_FALSE(DropFiles(window, {report, letter}, onPage));
  EXPECT_TRUE(ui.messages.empty());

  // A tender file starts the new-bid wizard with it filled in (after the question about the
  // changes, answered No here).
  ui.answers.push_back(MsgResult::No);
  QString shownTender;
  // WhenModal reacts when the wizard comes up modally: it reads the tender path the wizard was
  // given and cancels.
  WhenModal<TfrmNewTBS>([&](TfrmNewTBS& wizard) {
    shownTender = Child<QLineEdit>(wizard, "edtZBWJ")->text();
    Child<QPushButton>(wizard, "btnCancel")->click();
  });
  // The drop of the report together with a tender file on the page is accepted; the tender starts
  // the wizard.
  ASSERT_TRUE(DropFiles(window, {report, Tender()}, onPage));
  // The wizard comes up after DropFiles returns, so the test polls until the handler has run.
  EXPECT_TRUE(WaitFor([&] { return !shownTender.isEmpty(); }));
  EXPECT_EQ(shownTender, QPath(Tender()));
  // The save question is the only message. Cancelling the wizard shows nothing.
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{"是否保存对当前投标书的修改？"}));
}

// After opening, the project node is selected and its page shows the sample project number,
// scrolled into view.
TEST_F(MainWindowTest, SelectingANodeShowsItsContent) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  // LoadTBS itself switches to the project page and selects the project node, with no Select call.
  EXPECT_EQ(CurrentPage(window), "tsXMXX") << "opening ends on the project page";
  EXPECT_EQ(SelectedCaption(window), "临平区星桥小学迁建工程施工招标");
  Select(window, "技术标");
  // A section node such as 技术标 has no page of its own and shows the start page.
  EXPECT_EQ(CurrentPage(window), "tsHome");
  Select(window, "临平区星桥小学迁建工程施工招标");
  EXPECT_EQ(CurrentPage(window), "tsXMXX");
  auto* number = Child<QLineEdit>(window, "edtXMBH");
  EXPECT_EQ(number->text(), fixtures::kSampleXmbh);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A visible region exists only after the window is shown, so this checks that the project number
  // field is on screen rather than scrolled away.
  EXPECT_FALSE(number->visibleRegion().isEmpty()) << "the first row is in view";
}

// Maps each kind of node to the page that shows it. The window is shown first so the viewer pages
// can open their content.
TEST_F(MainWindowTest, EachKindOfNodeShowsItsOwnPage) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBidWithFile()));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Case {
    const char* node;
    const char* page;
  };
  const Case cases[] = {
      {"技术标文件文件", "tsPDF"},              // the PDF page shows the file
      {"第四章 合同条款及格式", "tsOffice"},    // the office page shows the document
      {"招标工程量清单文件", "tsGCLQD"},        // the bill viewer
      {"检（监）测清单（招标）", "tsZBJJCGL"},  // the inspection lists have their editor
      {"检（监）测清单及报价", "tsTBJJCGL"},
      {"招标图纸", "tsHome"},  // a folder: the start page
  };
  // Selections run in table order in one window, so each case also checks switching away from the
  // previous page.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    Select(window, c.node);
    EXPECT_EQ(CurrentPage(window), c.page);
  }
}

// With extraction held in the background, LoadTBS returns and shows the project page before all
// members are extracted. A status label counts progress and hides once extraction finishes.
TEST_F(MainWindowTest, ABidShowsBeforeItsFilesAreExtractedAndTheStatusLineCountsThem) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  // Every member in the background, the worker held until let go.
  window.Session().SetBackgroundExtraction({0, 1, true});
  ASSERT_TRUE(window.LoadTBS(MakeBidWithFile()));
  EXPECT_EQ(CurrentPage(window), "tsXMXX");
  auto* count = Child<QLabel>(window, "lblExtraction");
  const ExtractionCount opened = window.Session().ExtractionProgress();
  // At least one member is still unextracted when LoadTBS returns, or the rest of the test would
  // prove nothing.
  ASSERT_LT(opened.done, opened.total);
  EXPECT_FALSE(count->isHidden());
  // The label reads "正在解压 done/total"; with 2 of 5 members done it reads 正在解压 2/5.
  EXPECT_EQ(count->text(), QStringLiteral("正在解压 %1/%2").arg(opened.done).arg(opened.total));

  // The PDF page needs its file, which is extracted for it.
  Select(window, "技术标文件文件");
  // Selecting the file while the worker is still held reaches the PDF page anyway.
  EXPECT_EQ(CurrentPage(window), "tsPDF");

  // Releasing the hold lets the worker finish. The loop below polls every 20 ms for up to 10 s
  // until the label hides.
  window.Session().HoldBackgroundExtraction(false);
  QElapsedTimer waited;
  waited.start();
  while (!count->isHidden() && waited.elapsed() < 10000) QTest::qWait(20);
  EXPECT_TRUE(count->isHidden()) << count->text().toStdString();
  // Once hidden, the done count equals the total seen at opening, and no message was shown along
  // the way.
  EXPECT_EQ(window.Session().ExtractionProgress().done, opened.total);
  EXPECT_TRUE(ui.messages.empty()) << testing::PrintToString(ui.Texts());
}

// Runs one file through add, rename, export and delete by triggering the actions. Each dialog is
// answered from the scripted queues.
TEST_F(MainWindowTest, AddRenameExportAndDeleteThroughTheActions) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBid()));
  const fs::path report = scratch / "Report.pdf";
  WriteFile(report, fixtures::MinimalPdf("Report"));

  Select(window, "技术标文件");
  // ui.openFiles queues the answer to the next file-open dialog.
  ui.openFiles.push_back(report);
  Action(window, "actAddFile")->trigger();
  EXPECT_EQ(LastText(ui), "添加文件成功！");
  QTreeWidgetItem* added = Node(window, "技术标文件文件");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->parent()->text(0), "技术标文件");
  // After adding, the selection stays on the category, not on the new file.
  EXPECT_EQ(SelectedCaption(window), "技术标文件") << "the category stays selected";
  EXPECT_TRUE(window.Session().IsModified());

  Select(window, "技术标文件文件");
  // ui.texts queues the answer to the name prompt that the rename asks.
  ui.texts.push_back("施工组织设计");
  Action(window, "actRenameFile")->trigger();
  EXPECT_EQ(LastText(ui), "重命名节点成功！");
  // The old caption has disappeared from the tree, and the renamed node is selected.
  EXPECT_EQ(Node(window, "技术标文件文件"), nullptr);
  EXPECT_EQ(SelectedCaption(window), "施工组织设计") << "the renamed node stays selected";

  const fs::path exported = scratch / "导出.pdf";
  // ui.saveFiles queues the answer to the save dialog. The export must write the same bytes as the
  // added file and then show the exported path in the file manager.
  ui.saveFiles.push_back(exported);
  Action(window, "actExportFile")->trigger();
  EXPECT_EQ(LastText(ui), "导出文件成功！");
  EXPECT_EQ(ReadFile(exported), ReadFile(report));
  ASSERT_FALSE(ui.shownInFileManager.empty());
  EXPECT_EQ(ui.shownInFileManager.back(), exported);

  // Yes answers the delete confirmation.
  ui.answers.push_back(MsgResult::Yes);
  Action(window, "actDeleteFile")->trigger();
  EXPECT_EQ(LastText(ui), "删除文件成功！");
  EXPECT_EQ(Node(window, "施工组织设计"), nullptr);
  // After deleting, the parent category takes the selection, the start page shows and delete is no
  // longer enabled.
  EXPECT_EQ(SelectedCaption(window), "技术标文件") << "the parent takes the selection";
  EXPECT_EQ(CurrentPage(window), "tsHome");
  EXPECT_FALSE(Action(window, "actDeleteFile")->isEnabled());
}

// When saving the description fails, rename and delete must leave the tree, the described XML and
// the working folder as they were.
TEST_F(MainWindowTest, RenameAndDeleteThatCannotSaveLeaveTreeAndDescriptionAgreeing) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBidWithFile()));
  BidSession& session = window.Session();
  // The config bytes before anything fails, compared after the blocker is lifted.
  const std::string configBefore = ReadFile(session.FConfigFile());
  // Until Lift is called, writing the config file fails, so the rename and the delete below each
  // end in a message captioned 错误.
  test::SaveBlocker blocked(session.FConfigFile());
  Select(window, "技术标文件文件");

  ui.texts.push_back("施工组织设计");
  Action(window, "actRenameFile")->trigger();
  EXPECT_EQ(LastCaption(ui), "错误");
  // The rename was not applied to the tree.
  EXPECT_EQ(Node(window, "施工组织设计"), nullptr);

  ui.answers.push_back(MsgResult::Yes);
  Action(window, "actDeleteFile")->trigger();
  EXPECT_EQ(LastCaption(ui), "错误");
  // Whatever the window shows and acts on still exists (the idle rules read the selected
  // node), and the working folder still holds the file config.xml lists.
  QCoreApplication::processEvents();
  window.UpdateActions();
  EXPECT_EQ(SelectedCaption(window), "技术标文件文件");
  EXPECT_TRUE(Action(window, "actDeleteFile")->isEnabled());
  // The description still lists the file under its category with its old name, and the file it
  // links to is still on disk.
  XmlNode category = FindDescendant(session.TBS(), "JSBWJ");
  ASSERT_TRUE(category.child("WJJDX"));
  EXPECT_EQ(Attr(category.child("WJJDX"), "MC"), "技术标文件文件");
  EXPECT_TRUE(fs::exists(*session.LinkedFile(category.child("WJJDX"))));
  // After lifting, the config file is byte for byte as before: the failed operations wrote nothing
  // partial.
  blocked.Lift();
  EXPECT_EQ(ReadFile(session.FConfigFile()), configBefore);

  // With saving possible again, the same delete succeeds.
  ui.answers.push_back(MsgResult::Yes);
  Action(window, "actDeleteFile")->trigger();
  EXPECT_EQ(LastText(ui), "删除文件成功！");
  EXPECT_EQ(Node(window, "技术标文件文件"), nullptr);
}

// F2 and Delete on the focused tree reach the rename and delete actions.
TEST_F(MainWindowTest, F2AndDeleteKeysWorkOnTheSelectedFile) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(MakeBidWithFile()));
  window.show();
  window.activateWindow();
  // The window must be active for the key clicks to reach the focused tree.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* tree = Child<QTreeWidget>(window, "tvTB");
  tree->setFocus();
  Select(window, "技术标文件文件");

  ui.texts.push_back("检测报价");
  // The rename takes its new name from the queued text.
  QTest::keyClick(tree, Qt::Key_F2);
  EXPECT_NE(Node(window, "检测报价"), nullptr);

  ui.answers.push_back(MsgResult::Yes);
  QTest::keyClick(tree, Qt::Key_Delete);
  EXPECT_EQ(Node(window, "检测报价"), nullptr);
  EXPECT_EQ(LastText(ui), "删除文件成功！");
}

// A file added and saved is there when the bid is reopened, and save-as writes a copy that holds
// the same content.
TEST_F(MainWindowTest, SavedChangesAreThereWhenTheBidIsOpenedAgain) {
  const fs::path bid = MakeBid();
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  // Opens the bid through actOpen and the file dialog, as a person would.
  OpenThroughDialog(window, ui, bid);
  const fs::path report = scratch / "Report.pdf";
  WriteFile(report, fixtures::MinimalPdf("Report"));
  Select(window, "技术标文件");
  ui.openFiles.push_back(report);
  Action(window, "actAddFile")->trigger();
  ASSERT_NE(Node(window, "技术标文件文件"), nullptr);

  Action(window, "actSave")->trigger();
  // Saving reports success with caption 提示 and clears the modified flag.
  EXPECT_EQ(LastText(ui), "保存文件成功！");
  EXPECT_EQ(LastCaption(ui), "提示");
  EXPECT_FALSE(window.Session().IsModified());

  // Save as writes another file; the window goes on showing the first.
  const fs::path copy = app.UserDataDir / PathFromUtf8("副本(投标).tbt");
  ui.saveFiles.push_back(copy);
  Action(window, "actSaveAs")->trigger();
  EXPECT_EQ(LastText(ui), "标书另存为成功！");
  EXPECT_TRUE(fs::exists(copy));
  // Save-as leaves the title naming the file that was open.
  EXPECT_EQ(window.windowTitle(), BaseCaption() + QStringLiteral(" - <示例工程(投标).tbt>"));

  // Each file is reopened in a fresh window with its own scripted interface. Both must show the
  // added file under its category.
  for (const fs::path& file : {bid, copy}) {
    SCOPED_TRACE(file.string());
    ScriptedUserInterface again;
    TfrmTBMain reopened(WindowContext(), &again);
    OpenThroughDialog(reopened, again, file);
    QTreeWidgetItem* item = Node(reopened, "技术标文件文件");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->parent()->text(0), "技术标文件");
  }
}

// The open dialog's title and its three filters, in order. A second open with nothing chosen
// leaves the current bid open.
TEST_F(MainWindowTest, OpenAsksForABidDocumentAndCancellingKeepsTheOpenOne) {
  const fs::path bid = MakeBid();
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  OpenThroughDialog(window, ui, bid);
  // ui.dialogs records each file dialog asked for; the last one is from OpenThroughDialog.
  const FileDialog& dialog = ui.dialogs.back();
  EXPECT_EQ(dialog.title, "选择已发布的招标文件");
  ASSERT_EQ(dialog.filters.size(), 3u);
  EXPECT_EQ(dialog.filters[0].description, "可编辑投标文件");
  EXPECT_EQ(dialog.filters[0].patterns, std::vector<std::string>{"*.tbt"});
  EXPECT_EQ(dialog.filters[1].description, "待签章投标文件");
  EXPECT_EQ(dialog.filters[1].patterns, std::vector<std::string>{"*.tbz"});
  EXPECT_EQ(dialog.filters[2].description, "正式投标文件/资格预审申请文件");
  EXPECT_EQ(dialog.filters[2].patterns, (std::vector<std::string>{"*.tbs", "*.zgs"}));

  // No file is queued, so the scripted dialog returns nothing.
  Action(window, "actOpen")->trigger();  // the person cancels
  EXPECT_EQ(window.Session().FTBSFile(), bid);
  EXPECT_NE(Node(window, "技术标文件"), nullptr);
}

// Every way of replacing a modified bid asks the save question first, with Yes, No and Cancel.
// Cancel keeps the bid, and a failed save also keeps it.
TEST_F(MainWindowTest, ReplacingAModifiedBidAsksWhetherToSaveItFirst) {
  constexpr const char* kQuestion = "是否保存对当前投标书的修改？";
  const fs::path first = MakeBid("甲(投标).tbt");
  const fs::path other = MakeBid("乙(投标).tbt");
  // Where the wizard writes the new bid in the New cases.
  const fs::path created = app.UserDataDir / PathFromUtf8(kBidName);
  // Besides the commands: another start of the program hands the file over, or it is dropped
  // on the window from the file manager.
  enum class Way { Open, Recent, New, HandedOver, Dropped };
  struct Case {
    const char* name;
    Way way;
    MsgResult answer;
    bool failingSave;
    bool replaced, saved;
  };
  // replaced: the session ends on the expected file. saved: the first bid's file was written.
  const Case cases[] = {
      {"open, cancel", Way::Open, MsgResult::Cancel, false, false, false},
      {"open, no", Way::Open, MsgResult::No, false, true, false},
      {"recent, yes", Way::Recent, MsgResult::Yes, false, true, true},
      {"recent, cancel", Way::Recent, MsgResult::Cancel, false, false, false},
      {"new, no", Way::New, MsgResult::No, false, true, false},
      {"new, yes but the save fails", Way::New, MsgResult::Yes, true, false, false},
      {"handed over, no", Way::HandedOver, MsgResult::No, false, true, false},
      {"handed over, cancel", Way::HandedOver, MsgResult::Cancel, false, false, false},
      {"dropped, yes", Way::Dropped, MsgResult::Yes, false, true, true},
      {"dropped, cancel", Way::Dropped, MsgResult::Cancel, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the bid the wizard creates.
    fs::remove(created);
    ScriptedUserInterface ui;
    TfrmTBMain window(WindowContext(), &ui);
    ASSERT_TRUE(window.LoadTBS(other));
    // Opening other and then first makes other the second recent entry, which mniReopen2 opens.
    ASSERT_TRUE(window.LoadTBS(first));  // the other bid is second in the recent list
    // The first bid's file is backdated by an hour, so any save moves its write time; the check is
    // made after the switch.
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(first, before);
    // Marks the session modified, so replacing it asks the question.
    window.DocumentChanged();
    std::optional<test::SaveBlocker> blocked;
    // In the failing case, writing the first bid's file fails until the blocker is reset.
    if (c.failingSave) blocked.emplace(first);
    const fs::path open = window.Session().FTBSFile();

    ui.answers.push_back(c.answer);
    // Reached only when the wizard comes up although the open bid was kept.
    QTimer cancelWizard;
    cancelWizard.setInterval(10);
    QObject::connect(&cancelWizard, &QTimer::timeout, [] {
      if (auto* wizard = qobject_cast<TfrmNewTBS*>(QApplication::activeModalWidget()))
        Child<QPushButton>(*wizard, "btnCancel")->click();
    });
    // Started only for cases that must keep the open bid. In the replacing New case the wizard is
    // answered by WhenModal instead.
    if (!c.replaced) cancelWizard.start();
    // The bid expected after a replacement. For New it is the newly created bid.
    fs::path expected = other;
    switch (c.way) {
      case Way::Open:
        ui.openFiles.push_back(other);
        Action(window, "actOpen")->trigger();
        break;
      case Way::Recent: Child<QAction>(window, "mniReopen2")->trigger(); break;
      case Way::New:
        // Only when replacing does the wizard pick the tender through the queued file and confirm.
        if (c.replaced) {
          ui.openFiles.push_back(Tender());
          WhenModal<TfrmNewTBS>([](TfrmNewTBS& wizard) {
            Action(wizard, "btnZBWJ")->trigger();
            Child<QPushButton>(wizard, "btnOK")->click();
          });
        }
        Action(window, "actNewTBS")->trigger();
        expected = created;
        break;
      case Way::HandedOver:
        window.ActivateFromAnotherStart(QPath(other));
        // Handing over is asynchronous, so the test waits for the question before checking.
        EXPECT_TRUE(WaitFor([&] { return !ui.messages.empty(); }));
        break;
      case Way::Dropped: {
        window.show();
        auto* pages = Child<QStackedWidget>(window, "pgcTBClient");
        EXPECT_TRUE(DropFiles(window, {other}, pages->mapTo(&window, pages->rect().center())));
        break;
      }
    }
    const std::vector<std::string> texts = ui.Texts();
    ASSERT_FALSE(texts.empty());
    // The first message is always the save question, with Yes, No and Cancel buttons.
    EXPECT_EQ(texts.front(), kQuestion);
    EXPECT_EQ(ui.messages.front().flags.buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(window.Session().FTBSFile(), c.replaced ? expected : open);
    // The session stays modified exactly when the bid was kept.
    EXPECT_EQ(window.Session().IsModified(), !c.replaced);
    // The blocker is dropped before the write time is read.
    blocked.reset();
    // The first bid's file changed exactly in the cases that saved it.
    EXPECT_EQ(fs::last_write_time(first) != before, c.saved);
    if (c.failingSave) {
      EXPECT_EQ(LastCaption(ui), "保存失败");
    }
  }

  // Without changes nothing is asked.
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ASSERT_TRUE(window.LoadTBS(first));
  // With no change made, opening another bid asks nothing.
  OpenThroughDialog(window, ui, other);
  EXPECT_TRUE(ui.messages.empty());
}

// Opening a file that is not an archive shows an error message. Nothing is open afterwards, and
// the window can still open files.
TEST_F(MainWindowTest, ArchiveErrorsAreShownAndTheProgramGoesOn) {
  const fs::path broken = app.UserDataDir / "损坏(投标).tbt";
  WriteFile(broken, "this is not an archive");
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  ui.openFiles.push_back(broken);
  Action(window, "actOpen")->trigger();
  ASSERT_NE(ui.Last(), nullptr);
  EXPECT_EQ(LastCaption(ui), "错误");
  EXPECT_EQ(ui.Last()->flags.icon, MsgIcon::Error);
  EXPECT_FALSE(LastText(ui).empty());
  // No document stays open, open remains available and the title is the bare caption.
  EXPECT_FALSE(window.Session().IsOpen());
  EXPECT_TRUE(Action(window, "actOpen")->isEnabled());
  EXPECT_EQ(window.windowTitle(), BaseCaption());
}

// A cancelled wizard opens nothing and says nothing. A confirmed one creates the bid in UserData,
// opens it as a .tbt and shows its project page.
TEST_F(MainWindowTest, NewBidGoesThroughTheWizardAndOpensTheResult) {
  const fs::path tender = Tender();
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);

  // Cancelled: nothing opens.
  WhenModal<TfrmNewTBS>([](TfrmNewTBS& wizard) { Child<QPushButton>(wizard, "btnCancel")->click(); });
  Action(window, "actNewTBS")->trigger();
  EXPECT_FALSE(window.Session().IsOpen());
  EXPECT_TRUE(ui.messages.empty());

  ui.openFiles.push_back(tender);
  WhenModal<TfrmNewTBS>([](TfrmNewTBS& wizard) {
    // btnZBWJ picks the tender through the file queued above.
    Action(wizard, "btnZBWJ")->trigger();
    Child<QPushButton>(wizard, "btnOK")->click();
  });
  Action(window, "actNewTBS")->trigger();
  ASSERT_NE(ui.Last(), nullptr);
  EXPECT_EQ(LastText(ui), "新建投标书成功！");
  EXPECT_EQ(LastCaption(ui), "提示");
  // The success message is shown topmost.
  EXPECT_TRUE(ui.Last()->flags.topmost);
  const fs::path created = app.UserDataDir / PathFromUtf8(kBidName);
  EXPECT_EQ(window.Session().FTBSFile(), created);
  EXPECT_EQ(window.Session().FBSType(), kTypeTbt);
  EXPECT_EQ(window.windowTitle(), BaseCaption() + QStringLiteral(" - <示例工程(投标).tbt>"));
  EXPECT_EQ(CurrentPage(window), "tsXMXX");
  EXPECT_EQ(Child<QLineEdit>(window, "edtXMMC")->text(), fixtures::kSampleXmmc);
}

// The status line names the open file, and double-clicking it shows the same text in a message.
// Closing the document clears the status line, title, tree and page.
TEST_F(MainWindowTest, StatusLineNamesTheOpenFileAndDoubleClickShowsIt) {
  const fs::path bid = MakeBid();
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  window.show();
  ASSERT_TRUE(window.LoadTBS(bid));
  auto* status = Child<QLabel>(window, "lblStatus");
  EXPECT_EQ(status->text(), QStringLiteral("当前打开文件：") + QPath(bid));
  EXPECT_EQ(status->toolTip(), QPath(bid));

  // The double-click shows the status text in a topmost information message captioned 当前打开的标书.
  QTest::mouseDClick(status, Qt::LeftButton);
  ASSERT_NE(ui.Last(), nullptr);
  EXPECT_EQ(LastText(ui), StdStr(status->text()));
  EXPECT_EQ(LastCaption(ui), "当前打开的标书");
  EXPECT_EQ(ui.Last()->flags.icon, MsgIcon::Information);
  EXPECT_TRUE(ui.Last()->flags.topmost);

  // CloseDocument resets the status line, title, tree and page to their state with nothing open.
  window.CloseDocument();
  EXPECT_TRUE(status->text().isEmpty());
  EXPECT_EQ(window.windowTitle(), BaseCaption());
  EXPECT_EQ(Child<QTreeWidget>(window, "tvTB")->topLevelItemCount(), 0);
  EXPECT_EQ(CurrentPage(window), "tsHome");
}

// The recent list keeps at most five files, newest first. It is written to the settings file, and
// an entry whose file has gone is dropped.
TEST_F(MainWindowTest, RecentFilesKeepTheFiveLatestMostRecentFirst) {
  const fs::path bid = MakeBid();
  std::vector<fs::path> files;
  // Six copies of one bid, 投标1.tbt to 投标6.tbt, loaded in that order.
  for (int i = 1; i <= 6; ++i) files.push_back(CopyAs(bid, "投标" + std::to_string(i) + ".tbt"));
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  for (const fs::path& file : files) ASSERT_TRUE(window.LoadTBS(file));
  // After six loads, 投标1 has fallen off the five-entry list.
  EXPECT_EQ(RecentEntries(window), (QStringList{"投标6.tbt", "投标5.tbt", "投标4.tbt", "投标3.tbt", "投标2.tbt"}));
  IniFile settings(app.Settings->Path());
  // The settings hold Count 5 with File1 the newest file, and no File6 key.
  EXPECT_EQ(settings.ReadInteger("Reopen", "Count"), 5);
  EXPECT_EQ(PathFromUtf8(settings.ReadString("Reopen", "File1")), files[5]);
  EXPECT_FALSE(settings.ValueExists("Reopen", "File6"));

  // The third entry opens and moves to the front.
  Child<QAction>(window, "mniReopen3")->trigger();
  EXPECT_EQ(window.Session().FTBSFile(), files[3]);
  EXPECT_EQ(RecentEntries(window), (QStringList{"投标4.tbt", "投标6.tbt", "投标5.tbt", "投标3.tbt", "投标2.tbt"}));

  // A vanished file is reported and leaves the list; the open document stays.
  fs::remove(files[4]);
  // After that reordering the third entry is 投标5.tbt, whose file was just removed. It is reported
  // and leaves the list.
  Child<QAction>(window, "mniReopen3")->trigger();
  ASSERT_NE(ui.Last(), nullptr);
  EXPECT_EQ(LastText(ui), "文件不存在！");
  EXPECT_EQ(LastCaption(ui), "提示");
  EXPECT_EQ(RecentEntries(window), (QStringList{"投标4.tbt", "投标6.tbt", "投标3.tbt", "投标2.tbt"}));
  EXPECT_EQ(window.Session().FTBSFile(), files[3]);

  // A new window starts with the list of the settings file.
  ScriptedUserInterface later;
  // A new window reads the four remaining entries from the settings file.
  TfrmTBMain next(WindowContext(), &later);
  EXPECT_EQ(RecentEntries(next), (QStringList{"投标4.tbt", "投标6.tbt", "投标3.tbt", "投标2.tbt"}));
}

// Closing asks one of two questions, depending on whether the bid is modified. The answer decides
// whether the window closes and whether the bid is saved.
TEST_F(MainWindowTest, ExitQuestionDecidesWhetherToSaveAndClose) {
  constexpr const char* kSaveQuestion =
      "标书已被修改未保存，是否保存退出吗？\r\n是：保存并退出\r\n否：不保存退出\r\n取消：不保存不退出";
  struct Case {
    const char* name;
    bool modified;
    MsgResult answer;
    const char* question;
    bool closes;
    bool saves;
  };
  // Modified: Yes saves and closes, No closes without saving, Cancel keeps everything. Unchanged:
  // Yes closes, No keeps the window.
  const Case cases[] = {
      {"modified, yes", true, MsgResult::Yes, kSaveQuestion, true, true},
      {"modified, no", true, MsgResult::No, kSaveQuestion, true, false},
      {"modified, cancel", true, MsgResult::Cancel, kSaveQuestion, false, false},
      {"unchanged, yes", false, MsgResult::Yes, "确定要退出吗？", true, false},
      {"unchanged, no", false, MsgResult::No, "确定要退出吗？", false, false},
  };
  const fs::path bid = MakeBid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUserInterface ui;
    TfrmTBMain window(WindowContext(), &ui);
    window.show();
    ASSERT_TRUE(window.LoadTBS(bid));
    // The file is backdated so that a save on closing shows up as a changed write time.
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(bid, before);
    // The document-changed notification editors send after writing into the working folder.
    if (c.modified) {
      EXPECT_EQ(window.DocumentChanged(), 1);
    }

    ui.answers.push_back(c.answer);
    // close() returns whether the window accepted the close.
    EXPECT_EQ(window.close(), c.closes);
    ASSERT_NE(ui.Last(), nullptr);
    EXPECT_EQ(LastText(ui), c.question);
    EXPECT_EQ(ui.Last()->flags.icon, MsgIcon::Question);
    EXPECT_EQ(window.isVisible(), !c.closes);
    EXPECT_EQ(fs::last_write_time(bid) != before, c.saves);
    // The session is closed only when the window closed with a Yes answer. Closing with No leaves
    // it open, and so does staying.
    EXPECT_EQ(window.Session().IsOpen(), !c.closes || c.answer == MsgResult::No);
  }
}

// The log gets one line per opening and saving with its outcome, and one line per error message
// shown.
TEST_F(MainWindowTest, LogRecordsOpeningSavingAndTheErrorsShown) {
  const fs::path bid = MakeBid();
  const fs::path junk = bid.parent_path() / "损坏.tbt";
  WriteFile(junk, "not an archive");
  const fs::path log = app.LogFile;
  ScriptedUserInterface ui;
  // Both windows here write to the same log file.
  TfrmTBMain window(WindowContext(log), &ui);
  window.show();
  ui.openFiles.push_back(bid);
  Action(window, "actOpen")->trigger();
  // The save happens directly after opening, with nothing changed.
  Action(window, "actSave")->trigger();
  // Exit asked twice: kept open (nothing written, no line), then saved on the way out.
  window.DocumentChanged();
  ui.answers.push_back(MsgResult::Cancel);
  ASSERT_FALSE(window.close());
  ui.answers.push_back(MsgResult::Yes);
  ASSERT_TRUE(window.close());

  // A second window, sharing the scripted interface, opens the broken file.
  TfrmTBMain next(WindowContext(log), &ui);
  ui.openFiles.push_back(junk);
  Action(next, "actOpen")->trigger();
  ASSERT_EQ(LastCaption(ui), "错误");

  const std::string opened = "打开投标书：" + PathToUtf8(bid) + "（完成，用时 N 秒）";
  const std::string saved = "保存投标书：" + PathToUtf8(bid) + "（完成，用时 N 秒）";
  // In order: the open, the save by action, the save on exit, the interrupted open of the broken
  // file, and the error text as it was shown.
  EXPECT_EQ(LogEntries(log),
            (std::vector<std::string>{opened, saved, saved, "打开投标书：" + PathToUtf8(junk) + "（中断，用时 N 秒）",
                                      "错误：" + LastText(ui)}));
}

// The document-changed event sent to a window with nothing open still marks the session modified.
// Exit then asks the save question, captioned 不保存退出.
TEST_F(MainWindowTest, DocumentChangedEventWithoutADocumentMakesTheExitAskAboutSaving) {
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  QEvent notification(TfrmTBMain::DocumentChangedEvent);
  QCoreApplication::sendEvent(&window, &notification);
  EXPECT_TRUE(window.Session().IsModified());
  ui.answers.push_back(MsgResult::Cancel);
  EXPECT_FALSE(window.close());
  EXPECT_EQ(LastCaption(ui), "不保存退出");
}

// With nothing open, actOpenDataDir shows UserData in the file manager; with a bid open, it shows
// the bid file.
TEST_F(MainWindowTest, OpenDataDirShowsUserDataOrTheOpenFile) {
  const fs::path bid = MakeBid();
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  Action(window, "actOpenDataDir")->trigger();
  ASSERT_TRUE(window.LoadTBS(bid));
  Action(window, "actOpenDataDir")->trigger();
  EXPECT_EQ(ui.shownInFileManager, (std::vector<fs::path>{app.UserDataDir, bid}));
}

// Startup opens the first argument that names an existing document of any bid stage. It shows the
// window maximised either way and shows no message.
TEST_F(MainWindowTest, CommandLineOpensTheFirstDocumentItNames) {
  const fs::path bid = MakeBid();
  const fs::path tbz = CopyAs(bid, "示例工程(投标签章).tbz");
  const fs::path zgs = CopyAs(bid, "示例工程(正式投标书).zgs");
  const fs::path text = scratch / "readme.txt";
  WriteFile(text, "x");
  struct Case {
    const char* name;
    QStringList arguments;
    fs::path opened;  // empty: nothing
  };
  const Case cases[] = {
      {"a .tbz alone", {QPath(tbz)}, tbz},
      // Every stage of a bid opens: the desktop hands the program any of them.
      {"a .zgs alone", {QPath(zgs)}, zgs},
      {"a missing .tbt", {QPath(scratch / "none.tbt")}, {}},
      {"no arguments", {}, {}},
      {"the first that qualifies", {QPath(text), QPath(scratch / "none.tbt"), QPath(tbz), QPath(bid)}, tbz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUserInterface ui;
    TfrmTBMain window(WindowContext(), &ui);
    window.Startup(c.arguments);
    EXPECT_EQ(window.Session().FTBSFile(), c.opened);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMaximized()) << "a bid named on the command line opens in a maximised window too";
    // No case shows a message.
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
  }
  // Startup has applied a non-empty style sheet to the application.
  EXPECT_FALSE(qApp->styleSheet().isEmpty()) << "the default skin is applied";
}

// A bid named by a relative path is kept by its absolute path in the session, the status line, the
// recent list and the file manager.
TEST_F(MainWindowTest, CommandLineBidNamedByARelativePathIsKeptByItsFullPath) {
  const fs::path bid = MakeBid();
  const fs::path previous = fs::current_path();
  // The current directory is switched so "./name" resolves in UserData. It is restored right after
  // Startup, before any assertion can end the test.
  fs::current_path(app.UserDataDir);
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  window.Startup({QStringLiteral("./") + QPath(bid.filename())});
  fs::current_path(previous);
  EXPECT_EQ(window.Session().FTBSFile(), bid);
  EXPECT_EQ(Child<QLabel>(window, "lblStatus")->text(), QStringLiteral("当前打开文件：") + QPath(bid));
  ASSERT_FALSE(window.Session().Recent().Files().empty());
  EXPECT_EQ(window.Session().Recent().Files().front(), bid);
  Action(window, "actOpenDataDir")->trigger();
  EXPECT_EQ(ui.shownInFileManager, std::vector<fs::path>{bid});
}

// A skin that cannot be found is reported in one error message naming it. The bid on the command
// line is then not opened and the window is not maximised.
TEST_F(MainWindowTest, MissingSkinIsReportedAndTheRestOfTheStartIsSkipped) {
  const fs::path tbz = CopyAs(MakeBid(), "示例工程(投标签章).tbz");
  app.SkinName = "SKN_Nowhere";
  // Cleared so that the last check shows no skin was applied.
  qApp->setStyleSheet(QString());
  ScriptedUserInterface ui;
  TfrmTBMain window(WindowContext(), &ui);
  window.Startup({QPath(tbz)});
  // Exactly one message: an error naming the missing skin.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("SKN_Nowhere"), std::string::npos);
  EXPECT_EQ(ui.messages[0].flags.icon, MsgIcon::Error);
  // The .tbz on the command line was not opened, and the window is shown but not maximised.
  EXPECT_FALSE(window.Session().IsOpen());
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMaximized());
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

}  // namespace
}  // namespace tbm
