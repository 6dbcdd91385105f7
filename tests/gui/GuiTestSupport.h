#pragma once
// Helpers of the window tests: bid documents of every kind made from the sample tender, and
// access to the window's parts by their objectName.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "certificates/Pkcs11CertDevice.h"
#include "core/AppContext.h"
#include "core/Paths.h"
#include "core/zip/Archive.h"
#include "fixtures/SampleTender.h"
#include "gui/QtText.h"
#include "gui/TfrmTBMain.h"
#include "lifecycle/NewBid.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "support/WidgetLookup.h"

namespace tbm::test {

inline const char* const kTenderName = "示例工程(招标).zbs";
inline const char* const kBidName = "示例工程(投标).tbt";

inline QAction* Action(const QObject& window, const char* name) { return Child<QAction>(window, name); }

// The first node with the caption, depth first.
inline QTreeWidgetItem* Node(const QObject& window, const std::string& caption) {
  auto* tree = Child<QTreeWidget>(window, "tvTB");
  const auto found = tree->findItems(QStr(caption), Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

inline void Select(const QObject& window, const std::string& caption) {
  QTreeWidgetItem* item = Node(window, caption);
  ASSERT_NE(item, nullptr) << caption;
  Child<QTreeWidget>(window, "tvTB")->setCurrentItem(item);
}

inline QString CurrentPage(const QObject& window) {
  return Child<QStackedWidget>(window, "pgcTBClient")->currentWidget()->objectName();
}

inline QString SelectedCaption(const QObject& window) {
  QTreeWidgetItem* item = Child<QTreeWidget>(window, "tvTB")->currentItem();
  return item ? item->text(0) : QString();
}

// Runs action on the next turns of the event loop, as soon as a modal widget of type T is up
// (a dialog that the code under test runs with exec()).
template <typename T>
void WhenModal(std::function<void(T&)> action) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      action(*modal);
    }
  });
  timer->start();
}

// Files dragged from the file manager and dropped at a point of the window (window
// coordinates). True when the window took them; what the drop does runs on the next turns of
// the event loop, which this lets run.
inline bool DropFiles(QWidget& window, const std::vector<std::filesystem::path>& files, QPoint at) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::filesystem::path& file : files) urls << QUrl::fromLocalFile(QPath(file));
  data.setUrls(urls);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  if (!drop.isAccepted()) return false;
  for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  return true;
}

// The window point in the middle of a tree node.
inline QPoint PointOf(QWidget& window, QTreeWidgetItem* item) {
  QTreeWidget* tree = item->treeWidget();
  tree->scrollToItem(item);
  return tree->viewport()->mapTo(&window, tree->visualItemRect(item).center());
}

// The text of the last message shown, for comparisons that must not crash when none was.
inline std::string LastText(const ScriptedUserInterface& ui) { return ui.Last() ? ui.Last()->text : "<none>"; }
inline std::string LastCaption(const ScriptedUserInterface& ui) { return ui.Last() ? ui.Last()->caption : "<none>"; }

// How an icon looks, for telling icons apart.
inline QImage Picture(const QIcon& icon) {
  return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A test with its own application folder and the sample tender in it.
class GuiTest : public AppTest {
 protected:
  // What the program's start-up gives the window, with this test's folders and key.
  MainWindowContext WindowContext(std::filesystem::path logFile = {}) {
    return {Workspace(), app.SkinName, std::move(logFile), key, quantityChecks};
  }

  // The key as the program makes it from the settings (no token configured in a test).
  Pkcs11CertDevice key{ReadCertDeviceSettings(*app.Settings, app.AppDir)};
  // The checks of bills of quantities the window is given; none unless a test sets them.
  QuantityChecks quantityChecks;

  std::filesystem::path Tender() {
    const std::filesystem::path tender = scratch / PathFromUtf8(kTenderName);
    if (!std::filesystem::exists(tender)) fixtures::WriteSampleTender(tender);
    return tender;
  }

  // An editable bid made from the sample tender, in UserData under the given name.
  std::filesystem::path MakeBid(const std::string& name = kBidName) {
    const std::filesystem::path target = app.UserDataDir / PathFromUtf8(name);
    ScriptedUserInterface quiet;
    EXPECT_TRUE(CreateBidDocument(Tender(), target, Workspace(), quiet));
    return target;
  }

  // An editable bid whose technical part already holds a PDF: the bid-side file node
  // "技术标文件文件" under "技术标文件".
  std::filesystem::path MakeBidWithFile(const std::string& name = kBidName) {
    const std::filesystem::path bid = MakeBid(name);
    const std::filesystem::path report = scratch / "Report.pdf";
    WriteFile(report, fixtures::MinimalPdf("Report"));
    ScriptedUserInterface quiet;
    quiet.openFiles.push_back(report);
    BidSession session{Workspace()};
    EXPECT_TRUE(session.LoadTBS(bid, quiet));
    ContentNode* category = FindNodeByPath(*session.Tree(), "TBS/JSBBF/JSBWJ");
    EXPECT_NE(category, nullptr);
    EXPECT_TRUE(category && session.AddFileToNode(*category, quiet));
    EXPECT_TRUE(session.SaveBidPackage(bid));
    return bid;
  }

  // A document of the same single-layer layout under another extension (.tbz, .zgs ...).
  std::filesystem::path CopyAs(const std::filesystem::path& bid, const std::string& name) {
    const std::filesystem::path target = app.UserDataDir / PathFromUtf8(name);
    std::filesystem::copy_file(bid, target, std::filesystem::copy_options::overwrite_existing);
    return target;
  }

  // An unencrypted formal bid (.tbswjm): an outer layer without password holding the index,
  // the inner package (also without password), config.xml and CAInfo.xml.
  std::filesystem::path MakeUnencryptedFormal(const std::filesystem::path& bid) {
    const std::filesystem::path work = scratch / "formal-work";
    const std::filesystem::path outer = scratch / "formal-outer";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(outer);
    UnzipAll(bid, work, "*.*", app.ArchivePassword());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
      if (entry.is_regular_file()) files.push_back(PathToUtf8(std::filesystem::relative(entry.path(), work)));
    const std::string inner = "示例工程(正式投标书)(不加密).stbswjm";
    ZipFiles(files, work, outer / PathFromUtf8(inner), "");
    WriteFile(outer / "BsPack_all.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<QVRDZBS_PACKAGE DZBSBZBBH=\"\" WYBH=\"6B1F0C3A-1E0D-4C55-9A4B-2F8E6D7C1A90\" SubPkgNum=\"1\">\n"
              "  <SubPackage WYBH=\"0D2C4E6F-8A1B-4C3D-9E5F-7A6B5C4D3E2F\" LX=\"\" MC=\"投标文件包(不加密)\" WJM=\"" +
                  inner +
                  "\" YWJM=\"\" WJKZM=\".stbswjm\" WJDX=\"\" HASHValue=\"\" CustomFilePwd=\"\"/>\n"
                  "</QVRDZBS_PACKAGE>\n");
    std::filesystem::copy_file(work / "config.xml", outer / "config.xml");
    std::filesystem::copy_file(work / "CAInfo.xml", outer / "CAInfo.xml");
    const std::filesystem::path target = app.UserDataDir / PathFromUtf8("示例工程(正式投标书)(不加密).tbswjm");
    ZipFiles({"BsPack_all.xml", inner, "config.xml", "CAInfo.xml"}, outer, target, "");
    return target;
  }

  // Opens a file through the Open action, the way the person does.
  void OpenThroughDialog(TfrmTBMain& window, ScriptedUserInterface& ui, const std::filesystem::path& file) {
    ui.openFiles.push_back(file);
    Action(window, "actOpen")->trigger();
    ASSERT_EQ(window.Session().FTBSFile(), file) << "not opened: " << file;
  }
};

}  // namespace tbm::test
