/*
 * Drives BidSession through whole user flows against a sample bid and a scripted user interface,
 * and checks what it writes to disk, to its content tree and to the settings file. BidSessionTest
 * builds a fresh sample bid for each test and a session whose key and bill checks read the
 * fixture's keys and checks fields only when they are called, so a test can change them after the
 * session exists. Before each call, ScriptedUserInterface is given queued answers, file choices
 * and texts, and it records every message and dialog for the tests to inspect. UntouchedSaveTest
 * adds raw archive comparisons that show which entries a save copies and which it packs again. A
 * last test builds a session from a bare WorkspaceSetup that has no settings file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/Gbk.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/zip/Archive.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "support/ZipHeaders.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Every test gets a sample bid from SetUp, a shared session and ui, and helpers to look up tree
// nodes and working folders. The session member is built before SetUp runs, so each test opens a
// bid itself.
class BidSessionTest : public test::AppTest {
 protected:
  // The sample is rebuilt for each test, so a test may change, repack or overwrite it without
  // affecting the next one.
  void SetUp() override { bid = test::MakeSampleBid(Workspace(), scratch / "bids"); }
  // A session whose key and bill-of-quantities checks are what `keys` and `checks` hold at
  // the moment they are asked.
  BidSession NewSession() {
    // Each callback forwards to the matching fixture field when that field is set and otherwise
    // falls back. A missing key callback yields a default KeyReply, and the first formal-bid load
    // shows it leads to the no-key message. A missing schema check passes and a missing project
    // check matches.
    FormalBidKeys asked;
    asked.openPackagePassword = [this](const std::string& sealed, UserInterface& ui) {
      return keys.openPackagePassword ? keys.openPackagePassword(sealed, ui) : KeyReply{};
    };
    asked.certOwnerCode = [this](UserInterface& ui) {
      return keys.certOwnerCode ? keys.certOwnerCode(ui) : KeyReply{};
    };
    QuantityChecks checked;
    checked.checkSchema = [this](const fs::path& file, std::string& detail, UserInterface& ui) {
      return checks.checkSchema ? checks.checkSchema(file, detail, ui) : BillSchemaResult::Passed;
    };
    checked.checkProject = [this](const fs::path& file, XmlNode project, std::string& detail, UserInterface& ui) {
      return !checks.checkProject || checks.checkProject(file, project, detail, ui);
    };
    return BidSession(Workspace(), asked, checked);
  }
  // Lists app.TempDir without recursing; tests compare its entry count before and after a load to
  // learn how many working folders the load created.
  std::vector<fs::path> WorkingFolders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(app.TempDir)) folders.push_back(entry.path());
    return folders;
  }
  // Throws instead of returning null, so a wrong path fails the test with the path in the message
  // rather than dereferencing null.
  ContentNode& Node(const std::string& path) {
    ContentNode* node = FindNodeByPath(*session.Tree(), path);
    if (!node) throw std::runtime_error("no node " + path);
    return *node;
  }
  // Opens s on a copy of the sample bid named name, changed by an added file when modified;
  // returns the copy.
  fs::path OpenCopy(BidSession& s, ScriptedUserInterface& caseUi, const std::string& name, bool modified) {
    // overwrite_existing lets a case name be reused. The session opens the copy, not bid, so a
    // save lands in the copy and never in the fixture's sample.
    fs::path copy = scratch / "bids" / (name + ".tbt");
    fs::copy_file(bid, copy, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(s.LoadTBS(copy, caseUi));
    // Adding a file to TBS/JSBBF/JSBWJ is the change that marks the document modified. It needs an
    // open-file answer queued on the same ui that the add call uses.
    if (modified) {
      fs::path source = scratch / "a.pdf";
      WriteFile(source, "%PDF-1.4 a");
      caseUi.openFiles.push_back(source);
      EXPECT_TRUE(s.AddFileToNode(*FindNodeByPath(*s.Tree(), "TBS/JSBBF/JSBWJ"), caseUi));
    }
    return copy;
  }
  // Adds a file under a category through the flow and returns the new node.
  ContentNode& AddFile(const std::string& category, const fs::path& source) {
    // The queued path answers the file dialog that AddFileToNode opens. The new node is taken to
    // be the category's last child, so additions are expected to append.
    ui.openFiles.push_back(source);
    EXPECT_TRUE(session.AddFileToNode(Node(category), ui));
    return *Node(category).children.back();
  }

  // NewSession's callbacks read these only when the session asks, so assigning them inside a test
  // also affects the session that already exists.
  FormalBidKeys keys;
  QuantityChecks checks;
  fs::path bid;
  BidSession session = NewSession();
  ScriptedUserInterface ui;
};

TEST_F(BidSessionTest, OpeningAnEditableBidFillsTheDocumentState) {
  // Emptying the temp folder first makes the load's working folder its only entry, so the count
  // below must be exactly one.
  fs::remove_all(app.TempDir);
  fs::create_directories(app.TempDir);
  int changes = 0;
  session.onDocumentChanged = [&] { ++changes; };
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  EXPECT_TRUE(ui.messages.empty());
  // Loading notifies once; closing notifies a second time, which is checked at the end.
  EXPECT_EQ(changes, 1);

  auto folders = WorkingFolders();
  ASSERT_EQ(folders.size(), 1u);
  // The working folder's name is TBS followed by exactly 17 digits.
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("TBS[0-9]{17}")));
  EXPECT_EQ(session.FWorkDir(), folders[0]);
  EXPECT_EQ(session.FTBSFile(), bid);
  EXPECT_EQ(session.FBSType(), kTypeTbt);
  EXPECT_EQ(session.FConfigFile(), folders[0] / "config.xml");
  EXPECT_EQ(session.FTbxyFile(), folders[0] / "tbxy.xml");
  EXPECT_FALSE(session.IsModified());
  EXPECT_FALSE(session.Prequalification());
  EXPECT_TRUE(session.ZBS() && session.BAS() && session.TBS() && session.SGTBS() && session.PBCS());
  // The opened file is put at the front of the recent list.
  EXPECT_EQ(session.Recent().Files().front(), bid);
  EXPECT_EQ(session.Caption(), "投标文件管理 1.0.0.120 - <样例(投标).tbt>");

  // The tree: project, tender branch with its categories, bid branch with sections.
  const ContentNode& root = *session.Tree();
  EXPECT_EQ(root.icon, kIconProject);
  EXPECT_EQ(root.caption, Attr(session.XMXX(), "MC"));
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0]->icon, kIconTenderBranch);
  EXPECT_EQ(root.children[1]->icon, kIconBidBranch);
  EXPECT_EQ(Node("ZBS/ZBWJ").icon, kIconTenderCategoryWithChildren);
  EXPECT_TRUE(Node("ZBS/PBCS").children.empty());  // the tender's evaluation settings stay folded away
  EXPECT_EQ(Node("TBS/ZXBF").icon, kIconSectionZXBF);
  EXPECT_EQ(Node("TBS/SWBBF").icon, kIconSectionSWBBF);
  EXPECT_EQ(Node("TBS/JSBBF").icon, kIconSectionJSBBF);
  // Tender files are shown read-only: none of them can be edited or take an added file.
  for (const auto& tenderFile : Node("ZBS/ZBWJ").children) {
    EXPECT_TRUE(tenderFile->IsFile);
    EXPECT_FALSE(tenderFile->CanEdit || tenderFile->CanAddFile);
    EXPECT_EQ(tenderFile->icon, kIconFile);
  }
  const ContentNode& info = Node("TBS/SGTBS");
  EXPECT_FALSE(info.CanEdit || info.CanAddFile);
  EXPECT_TRUE(Node("TBS/JSBBF/JSBWJ").CanAddFile);
  EXPECT_FALSE(Node("TBS/JSBBF/JSBWJ").IsFile);

  // Closing drops the tree and restores the caption without the file name, and it fires the change
  // callback again.
  session.CloseDocument();
  EXPECT_FALSE(session.IsOpen());
  EXPECT_FALSE(session.Tree());
  EXPECT_EQ(session.Caption(), "投标文件管理 1.0.0.120");
  EXPECT_EQ(changes, 2);
}

TEST_F(BidSessionTest, EnabledRulesFollowTheDocumentType) {
  // The upper-case extension checks that the type is still recognised regardless of letter case.
  fs::path upper = scratch / "bids" / "UPPER.TBT";
  fs::copy_file(bid, upper);
  fs::path tbz = test::RepackBid(Workspace(), bid, scratch / "bids" / "x(投标签章).tbz");
  fs::path plain = test::RepackBid(Workspace(), bid, scratch / "bids" / "x(不加密).tbswjm");

  struct Case {
    fs::path file;
    int type;
    bool save, convert, generate, respond, add, rename;
    size_t workingFolders;
  };
  // The tbswjm package creates two working folders on load and the others create one. Only tbt
  // allows adding, renaming and converting. Only tbz allows generating and responding. tbswjm
  // allows none of these and cannot be saved in place.
  const Case cases[] = {
      {upper, kTypeTbt, true, true, false, false, true, true, 1},
      {tbz, kTypeTbz, true, false, true, true, false, false, 1},
      {plain, kTypeTbswjm, false, false, false, false, false, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    size_t before = WorkingFolders().size();
    BidSession s = NewSession();
    ASSERT_TRUE(s.LoadTBS(c.file, ui));
    EXPECT_EQ(WorkingFolders().size() - before, c.workingFolders);
    EXPECT_EQ(s.FBSType(), c.type);
    EXPECT_EQ(s.CanSave(), c.save);
    EXPECT_TRUE(s.CanSaveAs());
    EXPECT_EQ(s.CanConvert(), c.convert);
    EXPECT_EQ(s.CanGenerate(), c.generate);
    EXPECT_EQ(s.CanRespond(), c.respond);
    EXPECT_TRUE(s.CanShowCertInfo());
    ContentNode* category = FindNodeByPath(*s.Tree(), "TBS/JSBBF/JSBWJ");
    ASSERT_TRUE(category);
    EXPECT_EQ(s.CanAdd(category), c.add);
    // Only the tbt type loads the tender branch, so its root has two children and the other types
    // have one.
    EXPECT_EQ(s.ZBS() != XmlNode(), c.type == kTypeTbt);
    EXPECT_EQ(s.Tree()->children.size(), c.type == kTypeTbt ? 2u : 1u);
    EXPECT_FALSE(s.CanAdd(FindNodeByPath(*s.Tree(), "TBS/SGTBS")));
    // A null node is refused by every per-node rule.
    EXPECT_FALSE(s.CanAdd(nullptr) || s.CanRename(nullptr) || s.CanExport(nullptr));
  }
  // With nothing open, every document-level rule is false, save-as and the certificate view
  // included.
  BidSession closed = NewSession();
  EXPECT_FALSE(closed.CanSave() || closed.CanSaveAs() || closed.CanConvert() || closed.CanGenerate() ||
               closed.CanRespond() || closed.CanShowCertInfo());
}

TEST_F(BidSessionTest, FormalBidsNeedTheKeyAndTheBiddersCertificate) {
  // RepackBid is given inner and SEALED. The opening callback answers inner only when asked with
  // SEALED and gives an empty password otherwise, so a package opens only when the right sealed
  // text is answered.
  const std::string inner = "0123456789ABCDEF0123456789ABCDEF";
  fs::path tbs = test::RepackBid(Workspace(), bid, scratch / "bids" / "x(正式投标书).tbs", inner, "SEALED");
  fs::path zgs = test::RepackBid(Workspace(), bid, scratch / "bids" / "x(正式投标书).zgs", inner, "SEALED", "2");
  const std::string refused = "当前插入的证书和生成标书的证书不一致，无法打开！";

  const std::string noKey = "未检测到数字证书，无法打开正式投标书！\r\n请插入生成标书时使用的数字证书后重试。";
  const std::string pinCancelled = "已取消输入PIN码，正式投标书未打开。";
  using Status = KeyReply::Status;
  auto opening = [&](const std::string& sealed, UserInterface&) {
    return sealed == "SEALED" ? KeyReply{Status::Answered, inner} : KeyReply{Status::Answered, ""};
  };

  // No certificate device at all counts as no key.
  EXPECT_FALSE(session.LoadTBS(zgs, ui));
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{noKey});
  ui.messages.clear();

  // Without a key, with the PIN question cancelled, with a key that fails (it told the person
  // itself) and with another organisation's key, whether the key is asked for the sealed
  // password (.zgs) or, once that opened, for its organisation code (.tbs): one message each
  // time, a different one for each, and nothing opened.
  struct Refusal {
    const char* name;
    KeyReply reply;
    std::vector<std::string> messages;
    MsgIcon icon;
  };
  const Refusal refusals[] = {
      {"no key", {Status::NoKey, ""}, {noKey}, MsgIcon::Warning},
      {"PIN cancelled", {Status::Cancelled, ""}, {pinCancelled}, MsgIcon::Information},
      {"key failed", {Status::Failed, ""}, {}, MsgIcon::None},
      {"another organisation's key", {Status::Answered, "91330000OTHER"}, {refused}, MsgIcon::None},
  };
  // Four replies times two points of asking make eight loads. Each load uses a fresh session and
  // ui, so messages from one case cannot leak into the next.
  for (const Refusal& r : refusals) {
    for (const bool atPassword : {true, false}) {
      SCOPED_TRACE(std::string(r.name) + (atPassword ? " (sealed password)" : " (organisation code)"));
      // This is reset on every pass, because the previous pass may have replaced it with the
      // refusing version.
      keys.openPackagePassword = opening;
      // r is captured by reference; it outlives the load, which finishes inside this iteration.
      keys.certOwnerCode = [&](UserInterface&) { return r.reply; };
      if (atPassword)
        keys.openPackagePassword = [&](const std::string&, UserInterface&) {
          // Another key opens nothing: the answer is empty.
          return r.reply.status == Status::Answered ? KeyReply{Status::Answered, ""} : r.reply;
        };
      ScriptedUserInterface caseUi;
      BidSession s = NewSession();
      EXPECT_FALSE(s.LoadTBS(atPassword ? zgs : tbs, caseUi));
      EXPECT_FALSE(s.IsOpen());
      EXPECT_EQ(caseUi.Texts(), r.messages);
      if (!r.messages.empty()) {
        // Only the first message's icon is checked. The failed-key case shows nothing because the
        // key reported the failure itself.
        EXPECT_EQ(caseUi.messages[0].flags.icon, r.icon);
      }
    }
  }
  // Both callbacks are cleared so the loads below start from the fallbacks.
  keys = {};

  keys.openPackagePassword = opening;
  // A pre-qualification application is opened without the certificate check.
  ASSERT_TRUE(session.LoadTBS(zgs, ui));
  EXPECT_EQ(session.FBSType(), kTypeZgs);
  EXPECT_TRUE(session.Prequalification());
  EXPECT_TRUE(ui.messages.empty());

  // The sample's records hold no bidder yet: nobody's key matches.
  keys.certOwnerCode = [](UserInterface&) { return KeyReply{Status::Answered, "91330000TEST"}; };
  // A refused load keeps the previous document, so FTBSFile still names the zgs.
  EXPECT_FALSE(session.LoadTBS(tbs, ui));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, refused);
  EXPECT_EQ(session.FTBSFile(), zgs);  // the open document stays

  // Records: only an exact "3"/"1"/code triple lets the bid open.
  struct Case {
    const char* sflx;
    const char* zslx;
    const char* code;
    bool opens;
  };
  // Each refusing case differs from the first in one field: ZSLX in the second, SFLX written as
  // "03" in the third, and the code in the last. The "03" case shows that SFLX is compared as
  // text, not as a number.
  const Case cases[] = {
      {"3", "1", "91330000TEST", true},
      {"3", "2", "91330000TEST", false},
      {"03", "1", "91330000TEST", false},
      {"3", "1", "91330000OTHER", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sflx) + "/" + c.zslx + "/" + c.code);
    fs::path work = scratch / "bids" / "records";
    // The folder is emptied for each case, so the appended record is the only change to the
    // sample's records.
    fs::remove_all(work);
    UnzipAll(bid, work, "*.*", app.ArchivePassword());
    auto records = NewXmlDoc("CA");
    LoadXmlDoc(*records, work / "CAInfo.xml", false, nullptr);
    XmlNode record = RootOf(*records).append_child("CAINFO");
    // SZZSLX is set to 1 in every case; the other three attributes come from the case.
    for (auto [name, value] : {std::pair{"SZZSLX", "1"}, {"SFLX", c.sflx}, {"QYDM", c.code}, {"ZSLX", c.zslx}})
      SetAttr(record, name, value);
    SaveXmlDoc(*records, work / "CAInfo.xml");
    fs::path withRecord = scratch / "bids" / "with-record.tbt";
    auto config = NewXmlDoc("QVRDZBS");
    LoadXmlDoc(*config, work / "config.xml", false, nullptr);
    // The file list comes from config.xml loaded from the same folder. The rebuilt tbt therefore
    // holds the changed CAInfo.xml beside the sample's other files before it is repacked as a
    // formal bid.
    ZipFiles(PackageFileList(*config, work), work, withRecord, app.ArchivePassword());
    fs::path formal = test::RepackBid(Workspace(), withRecord, scratch / "bids" / "r(正式投标书).tbs", inner, "SEALED");
    ScriptedUserInterface caseUi;
    BidSession s = NewSession();
    EXPECT_EQ(s.LoadTBS(formal, caseUi), c.opens);
    // A successful open shows no message; a refusal shows at least one.
    EXPECT_EQ(caseUi.messages.empty(), c.opens);
  }
}

TEST_F(BidSessionTest, DamagedBidsAreRefusedAndTheOpenDocumentStays) {
  // A good bid is opened first, so each refused load can be checked to leave it in place.
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  fs::path work = scratch / "bids" / "damaged";
  UnzipAll(bid, work, "*.*", app.ArchivePassword());

  // An index without SubPackage.
  WriteFile(work / "BsPack_all.xml", "<?xml version=\"1.0\"?><QVRDZBS_PACKAGE/>");
  fs::path noSub = scratch / "bids" / "nosub.tbswjm";
  // This package is zipped with an empty password instead of app.ArchivePassword().
  ZipFiles({"BsPack_all.xml", "config.xml"}, work, noSub, "");
  // A description without TBS.
  WriteFile(work / "config.xml", "<?xml version=\"1.0\"?><QVRDZBS><XMXX MC=\"x\"/></QVRDZBS>");
  fs::path noBid = scratch / "bids" / "nobid.tbt";
  ZipFiles({"config.xml"}, work, noBid, app.ArchivePassword());
  // No description at all.
  fs::path noConfig = scratch / "bids" / "noconfig.tbt";
  ZipFiles({"pbbf.xml"}, work, noConfig, app.ArchivePassword());

  const std::string damaged = "标书内容异常，请确保标书文件没被损坏，关闭程序后再打开正确的标书文件。";
  for (const fs::path& file : {noSub, noBid, noConfig}) {
    SCOPED_TRACE(file.filename().string());
    ui.messages.clear();
    EXPECT_FALSE(session.LoadTBS(file, ui));
    ASSERT_FALSE(ui.messages.empty());
    // The case with no description names config.xml in its message; the other two share the
    // damaged-bid message.
    if (file == noConfig) EXPECT_NE(ui.messages.back().text.find("config.xml>不存在，请确认!"), std::string::npos);
    else EXPECT_EQ(ui.messages.back().text, damaged);
    EXPECT_EQ(session.FTBSFile(), bid);
    EXPECT_TRUE(session.Tree());
  }
  // A file that does not exist raises ArchiveError instead of showing a message, and the open
  // document still stays.
  EXPECT_THROW(session.LoadTBS(scratch / "missing.tbt", ui), ArchiveError);
  EXPECT_EQ(session.FTBSFile(), bid);
}

TEST_F(BidSessionTest, AddRenameDeleteExportChangeFolderDescriptionAndTree) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  fs::path source = scratch / "Report.PDF";
  WriteFile(source, "%PDF-1.4 report");

  // The source's extension is upper case, so the test shows the stored name keeps that case while
  // the .pdf category still accepts it.
  ContentNode& added = AddFile("TBS/JSBBF/JSBWJ", source);
  EXPECT_EQ(ui.Last()->text, "添加文件成功！");
  EXPECT_EQ(ui.Last()->caption, "提示");
  EXPECT_EQ(ui.dialogs.back().title, "添加文件");
  EXPECT_EQ(ui.dialogs.back().filters.at(0).description, ".pdf");
  EXPECT_TRUE(session.IsModified());
  XmlNode element = added.element;
  std::string stored = Attr(element, "WJM");
  // The stored name is 32 upper-case hexadecimal characters followed by the source's own
  // extension.
  EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9A-F]{32}\\.PDF")));
  std::string order;
  // The attributes are joined in document order, so the expected string also fixes the order in
  // which AddFileToNode writes them.
  for (auto a : element.attributes()) order += std::string(a.name()) + "=" + a.value() + ";";
  // fnWjdx is the source's byte count: "%PDF-1.4 report" has 8 + 1 + 6 = 15 bytes. MC comes from
  // the category, while fcWjm keeps the source's file name.
  EXPECT_EQ(order, "MC=技术标文件文件;SFXS=1;WJM=" + stored + ";fcWjm=Report.PDF;WJLJ=/TBS/JSBBF/JSBWJ/" + stored +
                       ";WJLX=.PDF;fnWjdx=15;WJKZM=.PDF;");
  EXPECT_EQ(ReadFile(session.FWorkDir() / "TBS" / "JSBBF" / "JSBWJ" / stored), "%PDF-1.4 report");
  EXPECT_TRUE(added.IsFile && added.CanEdit && !added.CanAddFile);
  // config.xml is written as part of the addition, before any Save. IsModified is still true,
  // since only Save writes the bid file and clears it.
  EXPECT_NE(ReadFile(session.FConfigFile()).find(stored), std::string::npos);  // saved at once

  // A category with another name keeps the file's own name.
  fs::path letter = scratch / "资质证书.pdf";
  WriteFile(letter, "%PDF-1.4 cert");
  // In TBS/ZXBF/ZXWJ the caption is the source's file name without its extension.
  EXPECT_EQ(AddFile("TBS/ZXBF/ZXWJ", letter).caption, "资质证书");

  // An empty reply is accepted as the new name; the stored file name WJM does not change.
  ui.texts.push_back("");
  ASSERT_TRUE(session.RenameFileNode(added, ui));
  // The confirmation shows the old and new names. It is second to last because the success message
  // follows it.
  EXPECT_EQ(ui.messages[ui.messages.size() - 2].text, "\r\n节点名称：技术标文件文件\r\n修改为：\r\n");
  EXPECT_EQ(ui.Last()->text, "重命名节点成功！");
  EXPECT_EQ(added.caption, "");
  EXPECT_EQ(Attr(element, "MC"), "");
  EXPECT_EQ(Attr(element, "WJM"), stored);

  // The queued path answers the export dialog, which proposes the stored name and starts in the
  // user data folder.
  ui.saveFiles.push_back(scratch / "exported.pdf");
  ASSERT_TRUE(session.ExportFileNode(added, ui));
  EXPECT_EQ(ReadFile(scratch / "exported.pdf"), "%PDF-1.4 report");
  EXPECT_EQ(ui.dialogs.back().proposedName, stored);
  EXPECT_EQ(ui.dialogs.back().startFolder, app.UserDataDir);
  EXPECT_EQ(ui.shownInFileManager.back(), scratch / "exported.pdf");

  // Declining the question changes nothing; agreeing removes node, element and file.
  ui.answers.push_back(MsgResult::No);
  EXPECT_FALSE(session.DeleteFileNode(added, ui));
  EXPECT_EQ(Node("TBS/JSBBF/JSBWJ").children.size(), 1u);
  ui.answers.push_back(MsgResult::Yes);
  ASSERT_TRUE(session.DeleteFileNode(added, ui));
  EXPECT_EQ(ui.Last()->text, "删除文件成功！");
  EXPECT_TRUE(Node("TBS/JSBBF/JSBWJ").children.empty());
  EXPECT_EQ(ReadFile(session.FConfigFile()).find(stored), std::string::npos);
  EXPECT_FALSE(fs::exists(session.FWorkDir() / "TBS" / "JSBBF" / "JSBWJ" / stored));

  // Saved and reopened, the bid holds exactly what the tree shows.
  ASSERT_TRUE(session.Save(ui));
  EXPECT_EQ(ui.Last()->text, "保存文件成功！");
  EXPECT_FALSE(session.IsModified());
  BidSession reopened = NewSession();
  ASSERT_TRUE(reopened.LoadTBS(bid, ui));
  ASSERT_EQ(FindNodeByPath(*reopened.Tree(), "TBS/ZXBF/ZXWJ")->children.size(), 1u);
  EXPECT_EQ(FindNodeByPath(*reopened.Tree(), "TBS/ZXBF/ZXWJ")->children[0]->caption, "资质证书");
  // No archive entry carries the deleted file's stored name, so the saved bid dropped the file as
  // well as its element.
  for (const auto& entry : ListArchiveEntries(bid)) EXPECT_EQ(entry.find(stored), std::string::npos);
}

TEST_F(BidSessionTest, DeletingANodeWhoseFileIsGoneStillRemovesIt) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  fs::path source = scratch / "a.pdf";
  WriteFile(source, "x");
  ContentNode& added = AddFile("TBS/JSBBF/JSBWJ", source);
  // LinkedFile resolves the element to its file in the working folder. Removing that file leaves
  // only the node and element for DeleteFileNode to handle.
  fs::remove(*session.LinkedFile(added.element));
  ui.answers.push_back(MsgResult::Yes);
  EXPECT_TRUE(session.DeleteFileNode(added, ui));
  EXPECT_TRUE(Node("TBS/JSBBF/JSBWJ").children.empty());
}

TEST_F(BidSessionTest, RenameAndDeleteThatCannotSaveTheDescriptionChangeNothing) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  fs::path source = scratch / "a.pdf";
  WriteFile(source, "%PDF-1.4 a");
  ContentNode& added = AddFile("TBS/JSBBF/JSBWJ", source);
  const std::string stored = Attr(added.element, "WJM");
  const fs::path file = *session.LinkedFile(added.element);
  // MarkSaved clears the modified flag left by the addition, so any change that slipped through
  // would show in IsModified below.
  session.MarkSaved();
  const std::string configBefore = ReadFile(session.FConfigFile());
  int changes = 0;
  session.onDocumentChanged = [&] { ++changes; };
  // While the blocker holds, config.xml cannot be written, so every description save throws
  // XmlError until Lift.
  test::SaveBlocker blocked(session.FConfigFile());

  ui.texts.push_back("新名称");
  // After the throw, the element and caption still carry the old name, so a rename that cannot be
  // saved is not kept in memory either.
  EXPECT_THROW(session.RenameFileNode(added, ui), XmlError);
  EXPECT_EQ(Attr(added.element, "MC"), "技术标文件文件");
  EXPECT_EQ(added.caption, "技术标文件文件");

  ui.answers.push_back(MsgResult::Yes);
  EXPECT_THROW(session.DeleteFileNode(added, ui), XmlError);
  // The node, its element and its file are all still there, and agree with config.xml.
  ASSERT_EQ(Node("TBS/JSBBF/JSBWJ").children.size(), 1u);
  EXPECT_EQ(Node("TBS/JSBBF/JSBWJ").children[0].get(), &added);
  EXPECT_EQ(added.element.parent(), Node("TBS/JSBBF/JSBWJ").element);
  EXPECT_EQ(Attr(added.element, "WJM"), stored);
  EXPECT_EQ(ReadFile(file), "%PDF-1.4 a");
  blocked.Lift();
  // After lifting, config.xml still has the bytes read before the block, and the change callback
  // never fired.
  EXPECT_EQ(ReadFile(session.FConfigFile()), configBefore);
  EXPECT_FALSE(session.IsModified());
  EXPECT_EQ(changes, 0);

  // Once the description can be written again, both work.
  ui.answers.push_back(MsgResult::Yes);
  // The file node is found by its stored name under its category.
  ASSERT_TRUE(session.DeleteFileNode(Node("TBS/JSBBF/JSBWJ/" + stored), ui));
  EXPECT_TRUE(Node("TBS/JSBBF/JSBWJ").children.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadFile(session.FConfigFile()).find(stored), std::string::npos);
}

TEST_F(BidSessionTest, OnlyFilesOfTheCategorysTypeCanBeAdded) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  const std::string configBefore = ReadFile(session.FConfigFile());
  int schemaChecks = 0;
  checks.checkSchema = [&](const fs::path&, std::string&, UserInterface&) {
    ++schemaChecks;
    return BillSchemaResult::Passed;
  };
  struct Case {
    const char* category;
    const char* file;
    const char* refusal;  // null: added
  };
  const Case cases[] = {
      {"TBS/JSBBF/JSBWJ", "notes.txt", "只能添加.pdf类型的文件！"},
      {"TBS/JSBBF/JSBWJ", "report.pdf.txt", "只能添加.pdf类型的文件！"},
      {"TBS/JSBBF/JSBWJ", "README", "只能添加.pdf类型的文件！"},
      {"TBS/SWBBF/GCLQD", "bill.pdf", "只能添加.xml类型的文件！"},
      {"TBS/JSBBF/JSBWJ", "Scan.Pdf", nullptr},
  };
  // The accepted case must stay last. The refusal checks assert that the JSBWJ folder does not yet
  // exist in the working folder, and the accepted addition creates it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path source = scratch / c.file;
    WriteFile(source, "content");
    ui.openFiles.push_back(source);
    EXPECT_EQ(session.AddFileToNode(Node(c.category), ui), c.refusal == nullptr);
    if (!c.refusal) continue;
    EXPECT_EQ(ui.Last()->text, c.refusal);
    EXPECT_EQ(ui.Last()->caption, "添加失败");
    EXPECT_EQ(ui.Last()->flags.icon, MsgIcon::Error);
    EXPECT_EQ(ReadFile(session.FConfigFile()), configBefore);
    EXPECT_TRUE(Node(c.category).children.empty());
    EXPECT_FALSE(fs::exists(session.FWorkDir() / "TBS" / "JSBBF" / "JSBWJ"));
    EXPECT_FALSE(session.IsModified());
  }
  // bill.pdf is refused in GCLQD by its extension alone, so the counting schema check never runs.
  EXPECT_EQ(schemaChecks, 0) << "a file of the wrong type is refused before it is checked";
  EXPECT_EQ(Node("TBS/JSBBF/JSBWJ").children.size(), 1u);
}

TEST_F(BidSessionTest, BillOfQuantitiesChecksGuardTheGclqdCategory) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  fs::path bill = scratch / "bill.xml";
  WriteFile(bill, "<x/>");
  const std::string configBefore = ReadFile(session.FConfigFile());
  struct Case {
    BillSchemaResult schemaResult;
    bool projectMatches;
    std::string text;
    std::string caption;
  };
  const std::string longDetail(300, 'e');
  const Case cases[] = {
      {BillSchemaResult::UnsupportedStandard, true, "不支持的工程量清单标准！", "提示"},
      {BillSchemaResult::Violation, true,
       "投标工程量清单不符合规范定义(XSD)。\r\n信息为：\r\n" + std::string(196, 'e') + "\r\n...", "禁止添加"},
      {BillSchemaResult::Passed, false, "投标工程量清单与招标项目不匹配！\r\n项目编号不一致", "禁止添加"},
  };
  // Each case's lambdas capture c by reference and are replaced before the next case, so each add
  // sees only its own results.
  for (const auto& c : cases) {
    checks.checkSchema = [&](const fs::path&, std::string& detail, UserInterface&) {
      detail = longDetail;
      return c.schemaResult;
    };
    checks.checkProject = [&](const fs::path&, XmlNode, std::string& detail, UserInterface&) {
      detail = "项目编号不一致";
      return c.projectMatches;
    };
    ui.openFiles.push_back(bill);
    // No case adds the bill, so neither config.xml nor the GCLQD folder in the working folder
    // changes.
    EXPECT_FALSE(session.AddFileToNode(Node("TBS/SWBBF/GCLQD"), ui));
    EXPECT_EQ(ui.Last()->text, c.text);
    EXPECT_EQ(ui.Last()->caption, c.caption);
    EXPECT_EQ(ReadFile(session.FConfigFile()), configBefore);
    EXPECT_FALSE(fs::exists(session.FWorkDir() / "TBS" / "SWBBF" / "GCLQD"));
    EXPECT_FALSE(session.IsModified());
  }
  // With the checks cleared, the fallbacks pass and match, and the bill is added under the
  // category's caption.
  checks = {};
  EXPECT_EQ(AddFile("TBS/SWBBF/GCLQD", bill).caption, "投标工程量清单文件");
}

TEST_F(BidSessionTest, SaveAsAsksBeforeOverwritingAndKeepsTheOpenFile) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  fs::path other = scratch / "other.tbt";
  WriteFile(other, "old");
  // The same path is queued twice: the overwrite question is declined the first time and accepted
  // the second.
  ui.saveFiles.push_back(other);
  ui.answers.push_back(MsgResult::No);
  EXPECT_FALSE(session.SaveAs(ui));
  EXPECT_EQ(ReadFile(other), "old");
  EXPECT_EQ(ui.Last()->text, "文件已存在，是否覆盖？");
  // For an open tbt, the save-as dialog offers only the *.tbt pattern.
  EXPECT_EQ(ui.dialogs.back().filters.at(0).patterns, std::vector<std::string>{"*.tbt"});

  ui.saveFiles.push_back(other);
  ui.answers.push_back(MsgResult::Yes);
  ASSERT_TRUE(session.SaveAs(ui));
  EXPECT_EQ(ui.Last()->text, "标书另存为成功！");
  // SaveAs writes elsewhere without switching the open document to the new path.
  EXPECT_EQ(session.FTBSFile(), bid);
  auto written = ListArchiveEntries(other);
  auto original = ListArchiveEntries(bid);
  // Entries are sorted first, because only the set of names is compared, not their order in the
  // archive.
  std::sort(written.begin(), written.end());
  std::sort(original.begin(), original.end());
  EXPECT_EQ(written, original);
}

TEST_F(BidSessionTest, SaveAsOfAFormalBidCopiesItByteForByte) {
  const std::string inner = "0123456789ABCDEF0123456789ABCDEF";
  // Every sealed text gets the inner password here, so opening never depends on which sealed text
  // is asked.
  keys.openPackagePassword = [&](const std::string&, UserInterface&) {
    return KeyReply{KeyReply::Status::Answered, inner};
  };
  const fs::path zgs = test::RepackBid(Workspace(), bid, scratch / "bids" / "x(正式投标书).zgs", inner, "SEALED", "2");
  const fs::path plain = test::RepackBid(Workspace(), bid, scratch / "bids" / "x(不加密).tbswjm");
  struct Case {
    fs::path file;
    std::vector<std::string> patterns;
  };
  // An open zgs is offered both the tbs and zgs patterns, while a tbswjm package is offered only
  // its own.
  const Case cases[] = {{zgs, {"*.tbs", "*.zgs"}}, {plain, {"*.tbswjm"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    BidSession s = NewSession();
    ASSERT_TRUE(s.LoadTBS(c.file, ui));
    const std::string original = ReadFile(c.file);

    // A new name, then over an existing file.
    const fs::path copy = scratch / "copies" / ("copy" + c.file.extension().string());
    fs::create_directories(copy.parent_path());
    // The first pass writes a new file, so no question is asked. The second overwrites an existing
    // file, so a Yes is queued only then.
    for (bool exists : {false, true}) {
      if (exists) WriteFile(copy, "an older file");
      ui.saveFiles.push_back(copy);
      if (exists) ui.answers.push_back(MsgResult::Yes);
      ASSERT_TRUE(s.SaveAs(ui));
      EXPECT_EQ(ui.Last()->text, "标书另存为成功！");
      // The raw bytes must equal the opened file's bytes: for these types save-as copies the file
      // rather than packing the working folder.
      EXPECT_TRUE(ReadFile(copy) == original) << "not the same bytes";
    }
    EXPECT_EQ(ui.dialogs.back().filters.at(0).patterns, c.patterns);
    EXPECT_EQ(s.FTBSFile(), c.file);

    // The open file itself: it stays as it is.
    ui.saveFiles.push_back(c.file);
    ui.answers.push_back(MsgResult::Yes);
    ASSERT_TRUE(s.SaveAs(ui));
    EXPECT_TRUE(ReadFile(c.file) == original) << "the open file changed";

    // A cancelled copy leaves the earlier file and nothing else.
    std::atomic<bool> cancel{true};
    OperationControl control;
    control.cancel = &cancel;
    WriteFile(copy, "an older file");
    ui.saveFiles.push_back(copy);
    ui.answers.push_back(MsgResult::Yes);
    EXPECT_THROW(s.SaveAs(ui, control), CancelledError);
    EXPECT_EQ(ReadFile(copy), "an older file");
    // The folder holds only the copy, so the cancelled save left no partial or temporary file
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
    fs::remove_all(copy.parent_path());
  }
}

TEST_F(BidSessionTest, ReplacingAModifiedDocumentAsksWhetherToSaveIt) {
  struct Case {
    const char* name;
    bool modified;
    MsgResult answer;
    bool failingSave;
    bool mayReplace;
    bool saved;
  };
  // mayReplace is false when the person cancels or when the save they chose fails. saved is true
  // only when Yes leads to a save that succeeds.
  const Case cases[] = {
      {"unmodified: no question", false, MsgResult::Cancel, false, true, false},
      {"yes saves", true, MsgResult::Yes, false, true, true},
      {"no drops", true, MsgResult::No, false, true, false},
      {"cancel keeps", true, MsgResult::Cancel, false, false, false},
      {"a failed save keeps", true, MsgResult::Yes, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BidSession s = NewSession();
    ScriptedUserInterface caseUi;
    // Each case works on its own copy named after the case, so a save lands there and never in the
    // sample.
    const fs::path copy = OpenCopy(s, caseUi, c.name, c.modified);
    const fs::path open = s.FTBSFile();
    const std::string before = ReadFile(copy);
    // Messages from opening and modifying are skipped; only those shown by AskBeforeReplacing are
    // checked.
    const size_t shown = caseUi.messages.size();
    caseUi.answers.push_back(c.answer);
    std::optional<test::SaveBlocker> blocked;
    // Blocking the copy makes the save chosen by Yes fail.
    if (c.failingSave) blocked.emplace(copy);
    EXPECT_EQ(s.AskBeforeReplacing(caseUi), c.mayReplace);
    // The blocker is lifted before the copy is read back for comparison.
    blocked.reset();
    if (c.modified) {
      ASSERT_GT(caseUi.messages.size(), shown);
      EXPECT_EQ(caseUi.messages[shown].text, "是否保存对当前投标书的修改？");
      EXPECT_EQ(caseUi.messages[shown].flags.buttons, MsgButtons::YesNoCancel);
      EXPECT_EQ(caseUi.messages[shown].flags.icon, MsgIcon::Question);
    } else {
      EXPECT_EQ(caseUi.messages.size(), shown);
    }
    // The copy changes on disk only when a save ran and succeeded.
    EXPECT_EQ(ReadFile(copy) != before, c.saved);
    if (c.failingSave) {
      EXPECT_EQ(caseUi.Last()->caption, "保存失败");
    }
    EXPECT_EQ(s.FTBSFile(), open) << "the document itself is replaced by the caller";
    EXPECT_EQ(s.IsModified(), c.modified && !c.saved);
  }
}

TEST_F(BidSessionTest, ExitQuestionHonoursEachAnswer) {
  struct Case {
    const char* name;
    bool modified;
    MsgResult answer;
    ExitDecision decision;
    bool saved;
  };
  // An unmodified document gets a plain exit question, where Yes closes and No stays. A modified
  // one is offered a save, and Cancel stays.
  const Case cases[] = {
      {"modified, yes saves", true, MsgResult::Yes, ExitDecision::Close, true},
      {"modified, no closes", true, MsgResult::No, ExitDecision::Close, false},
      {"modified, cancel stays", true, MsgResult::Cancel, ExitDecision::Stay, false},
      {"unmodified, yes closes", false, MsgResult::Yes, ExitDecision::Close, false},
      {"unmodified, no stays", false, MsgResult::No, ExitDecision::Stay, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BidSession s = NewSession();
    ScriptedUserInterface caseUi;
    const fs::path copy = OpenCopy(s, caseUi, c.name, c.modified);
    const std::string before = ReadFile(copy);
    caseUi.answers.push_back(c.answer);
    EXPECT_EQ(s.AskExit(caseUi), c.decision);
    EXPECT_EQ(caseUi.Last()->text,
              c.modified
                  ? "标书已被修改未保存，是否保存退出吗？\r\n是：保存并退出\r\n否：不保存退出\r\n取消：不保存不退出"
                  : "确定要退出吗？");
    EXPECT_EQ(ReadFile(copy) != before, c.saved);
  }

  // A save that fails keeps the window open with the changes.
  BidSession s = NewSession();
  ASSERT_TRUE(s.LoadTBS(bid, ui));
  // NotifyDocumentChanged marks the document modified without any edit, so AskExit offers to save
  // it.
  s.NotifyDocumentChanged();
  // Blocking the bid makes the save chosen by Yes fail, and the decision falls back to Stay.
  test::SaveBlocker blocked(bid);
  ui.answers.push_back(MsgResult::Yes);
  EXPECT_EQ(s.AskExit(ui), ExitDecision::Stay);
  blocked.Lift();
  EXPECT_EQ(ui.Last()->caption, "保存失败");
  EXPECT_TRUE(s.IsOpen());
}

TEST_F(BidSessionTest, RecentFilesKeepFiveMostRecentWithoutDuplicates) {
  std::vector<fs::path> files;
  // Six distinct copies are opened in order, one more than the list keeps.
  for (int i = 1; i <= 6; ++i) {
    files.push_back(scratch / "bids" / ("r" + std::to_string(i) + ".tbt"));
    fs::copy_file(bid, files.back());
  }
  for (const auto& f : files) ASSERT_TRUE(session.LoadTBS(f, ui));
  auto& recent = session.Recent().Files();
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent.front(), files[5]);
  EXPECT_EQ(recent.back(), files[1]);  // the oldest fell off
  IniFile& settings = *app.Settings;
  // The list is stored in the Reopen section, with File5 holding the oldest entry still kept.
  EXPECT_EQ(settings.ReadInteger("Reopen", "Count"), 5);
  EXPECT_EQ(settings.ReadString("Reopen", "File5"), files[1].string());

  ASSERT_TRUE(session.LoadTBS(files[3], ui));  // third in the list moves to the front
  // files[3] moves from third place to the front, and the others keep their order behind it.
  EXPECT_EQ(recent, (std::vector<fs::path>{files[3], files[5], files[4], files[2], files[1]}));

  // Removing files[4] shows that Load drops entries whose file no longer exists.
  fs::remove(files[4]);
  RecentFiles reloaded(&settings);
  reloaded.Load();
  EXPECT_EQ(reloaded.Files(), (std::vector<fs::path>{files[3], files[5], files[2], files[1]}));
}

TEST_F(BidSessionTest, RecentFilesMergeWithAnotherCopyAndKeepPathsGbkCannotHold) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  // Another copy of the program (tbm-cli) opens a bid and sets a key while this one runs.
  const fs::path other = scratch / "bids" / "other.tbt";
  fs::copy_file(bid, other);
  // A second IniFile on the same path stands for another writer changing the file while the
  // session has it open.
  IniFile cliSettings(app.Settings->Path());
  RecentFiles cliRecent(&cliSettings);
  cliRecent.Add(other);
  ASSERT_TRUE(cliSettings.WriteString("CAINFO", "TokenLabel", "ePass"));

  // A folder name GBK cannot hold.
  const fs::path korean = scratch / "입찰" / "공사.tbt";
  fs::create_directories(korean.parent_path());
  fs::copy_file(bid, korean);
  // This load writes the recent list again. It must keep the other writer's key and merge in the
  // file that writer added.
  ASSERT_TRUE(session.LoadTBS(korean, ui));

  // korean is the newest entry, then the other writer's file, then the bid opened first; bid is
  // therefore written as File3.
  const std::vector<fs::path> expected{korean, other, bid};
  EXPECT_EQ(session.Recent().Files(), expected);
  IniFile onDisk(app.Settings->Path());
  EXPECT_EQ(onDisk.ReadString("CAINFO", "TokenLabel"), "ePass");
  RecentFiles reloaded(&onDisk);
  reloaded.Load();
  EXPECT_EQ(reloaded.Files(), expected);
  // Paths GBK holds stay plain GBK for the other readers of the file.
  EXPECT_NE(ReadFile(app.Settings->Path()).find("File3=" + Utf8ToGbk(bid.string()) + "\r\n"), std::string::npos);
}

TEST_F(BidSessionTest, RecentFileWithLineBreaksInItsFolderChangesNoOtherSetting) {
  // A key written beforehand lets the test show that it survives the later write byte for byte.
  ASSERT_TRUE(app.Settings->WriteString("Archive", "MaxTotalMB", "100"));
  const std::string before = ReadFile(app.Settings->Path());
  // The folder name holds line breaks and text shaped like section headers and key lines.
  const fs::path hostile = scratch / "bids\n[Archive]\nMaxEntries=1\r\n[Reopen]\nCount=9" / "甲.tbt";
  fs::create_directories(hostile.parent_path());
  fs::copy_file(bid, hostile);
  ASSERT_TRUE(session.LoadTBS(hostile, ui));

  // The file is what it was, with the list added: every other key keeps its bytes.
  const std::string after = ReadFile(app.Settings->Path());
  // The earlier bytes remain an unchanged prefix, so the list was only appended.
  ASSERT_EQ(after.substr(0, before.size()), before);
  // The path follows a {utf-8-escaped} marker with its control characters escaped, so it stays on
  // a single line of the file.
  EXPECT_EQ(after.substr(before.size()), "[Reopen]\r\nCount=1\r\nFile1={utf-8-escaped}" +
                                             EscapeControlCharacters(PathToUtf8(hostile), Backslashes::Double) +
                                             "\r\n");
  const IniFile onDisk(app.Settings->Path());
  EXPECT_FALSE(onDisk.ValueExists("Archive", "MaxEntries"));
  // No MaxEntries key was created, so reading the setting falls back to its default.
  EXPECT_EQ(ReadIntegerSetting(onDisk, Setting::ArchiveMaxEntries), std::stoll(DefaultOf(Setting::ArchiveMaxEntries)));
  RecentFiles reloaded(app.Settings.get());
  reloaded.Load();
  EXPECT_EQ(reloaded.Files(), std::vector<fs::path>{hostile});

  // A session started now, on the limits the settings hold, still opens bids.
  BidSession next = NewSession();
  ASSERT_TRUE(next.LoadTBS(bid, ui));
  EXPECT_EQ(next.Recent().Files(), (std::vector<fs::path>{bid, hostile}));
}

// A session needs no application: it works on the folders and password it is given, and
// without a settings file it keeps no recent list.
// ---------------------------------------------------------------------------------------------
// Saving copies the entries of untouched files

// Writes other bytes of the same length into file and sets its access and modification times
// back, so that only its change time tells.
void ChangeKeepingSizeAndTimes(const fs::path& file) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string content = ReadFile(file);
  ASSERT_FALSE(content.empty());
  // Flipping the lowest bit of the middle byte changes the content but not the size.
  content[content.size() / 2] ^= 1;
  WriteFile(file, content);
  // The array gives access time then modification time, the order utimensat expects, both taken
  // from before the write.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Size and modification time, down to the nanosecond, are what they were, so a save can notice
  // this change only in some other way.
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Puts another file (same content and times, new inode) in the place of file.
void ReplaceByACopy(const fs::path& file) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The copy is written beside the original, so the rename stays within one folder.
  const fs::path copy = file.parent_path() / "replacement.tmp";
  WriteFile(copy, ReadFile(file));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  // The rename puts a different file object in place of the original, with the same content and
  // times.
  fs::rename(copy, file);
}

class UntouchedSaveTest : public BidSessionTest {
 protected:
  // The password comes from the session's own setup, so these helpers read archives the way this
  // session writes them.
  const std::string& Password() const { return session.Setup().archivePassword; }
  std::map<std::string, std::string> Raw(const fs::path& archive) const {
    return test::RawEntryBytes(archive, Password());
  }
  // Stored names of the entries whose raw bytes differ between the two archives, or that only
  // one of them holds.
  std::set<std::string> Repacked(const fs::path& before, const fs::path& after) const {
    const auto old = Raw(before), now = Raw(after);
    std::set<std::string> differ;
    for (const auto& [name, bytes] : now)
      if (!old.count(name) || old.at(name) != bytes) differ.insert(name);
    return differ;
  }
  // The archive unpacks to what the working folder holds now.
  void ExpectWorkingFolderContent(const fs::path& archive) {
    // Each entry is unpacked into a fresh folder and compared with the file of the same name in
    // the session's working folder.
    const fs::path out = scratch / "unpacked";
    fs::remove_all(out);
    ASSERT_TRUE(UnzipAll(archive, out, "*.*", Password()));
    // Names go through PathFromUtf8, so entries with non-ASCII names map to the right files on
    // disk.
    for (const std::string& name : ListArchiveEntries(archive)) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(ReadFile(out / PathFromUtf8(name)) == ReadFile(session.FWorkDir() / PathFromUtf8(name)));
    }
  }
  fs::path Snapshot(const fs::path& file, const std::string& name) {
    const fs::path copy = scratch / name;
    // A snapshot is taken before a save overwrites the file, giving a fixed image to compare
    // against.
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    return copy;
  }
};

TEST_F(UntouchedSaveTest, SavingCopiesUntouchedEntriesAndPacksChangedOnes) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  const fs::path work = session.FWorkDir();
  const fs::path original = Snapshot(bid, "original.tbt");

  // Nothing changed: every entry is copied as it was.
  ASSERT_TRUE(session.Save(ui));
  // A save with nothing changed writes no entry differently and keeps the same entry count.
  EXPECT_EQ(Repacked(original, bid), std::set<std::string>{});
  EXPECT_EQ(Raw(bid).size(), ListArchiveEntries(original).size());

  // A file changed without a trace in its size or times, and one replaced by another file.
  ChangeKeepingSizeAndTimes(work / "pbbf.xml");
  ReplaceByACopy(work / "CAInfo.xml");
  const fs::path saved = Snapshot(bid, "saved.tbt");
  ASSERT_TRUE(session.Save(ui));
  // Both entries are packed again even though their size and modification time match, so the save
  // detects changes by more than those two.
  EXPECT_EQ(Repacked(saved, bid), (std::set<std::string>{"pbbf.xml", "CAInfo.xml"}));
  // The archive, a mix of copied and newly packed entries, must be readable by other tools and
  // must unpack to the working folder's content.
  test::ExpectReadableByOtherTools(bid, Password());
  ExpectWorkingFolderContent(bid);

  // The save recorded what it packed: the next one copies everything again.
  const fs::path again = Snapshot(bid, "again.tbt");
  ASSERT_TRUE(session.Save(ui));
  EXPECT_EQ(Repacked(again, bid), std::set<std::string>{});

  // Reopened, the bid holds the changed content.
  BidSession reopened = NewSession();
  ASSERT_TRUE(reopened.LoadTBS(bid, ui));
  EXPECT_TRUE(ReadFile(reopened.FWorkDir() / "pbbf.xml") == ReadFile(work / "pbbf.xml"));
}

// Save-as writes another file and leaves the open one as it was, so the entries still come
// from the open file and what it lacks is packed again at the next save into it.
TEST_F(UntouchedSaveTest, SaveAsElsewhereKeepsTheOpenFileAsTheSourceOfCopies) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  const fs::path original = Snapshot(bid, "original.tbt");
  ChangeKeepingSizeAndTimes(session.FWorkDir() / "pbbf.xml");
  const fs::path other = scratch / "other.tbt";
  ui.saveFiles.push_back(other);
  // Save-as packs the change into other and leaves bid as it was, so the following Save still
  // finds pbbf.xml missing from bid.
  ASSERT_TRUE(session.SaveAs(ui));
  EXPECT_EQ(session.FTBSFile(), bid);
  EXPECT_EQ(Repacked(original, other), std::set<std::string>{"pbbf.xml"});
  EXPECT_TRUE(ReadFile(bid) == ReadFile(original));

  ASSERT_TRUE(session.Save(ui));
  EXPECT_EQ(Repacked(original, bid), std::set<std::string>{"pbbf.xml"});
  ExpectWorkingFolderContent(bid);
}

// A cancelled save leaves the bid byte for byte as it was, and what it was about to copy and
// pack is still copied and packed by the next save.
TEST_F(UntouchedSaveTest, ACancelledSaveChangesNothing) {
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  // Enough content that the save reports progress more than once.
  AddFile("TBS/JSBBF/JSBWJ", [&] {
    const fs::path source = scratch / "large.pdf";
    WriteFile(source, test::RandomBytes(2 * 1024 * 1024, 12));
    return source;
  }());
  ASSERT_TRUE(session.Save(ui));
  const fs::path saved = Snapshot(bid, "saved.tbt");
  // This change is what the cancelled save was about to pack.
  ChangeKeepingSizeAndTimes(session.FWorkDir() / "pbbf.xml");

  std::atomic<bool> cancel{false};
  OperationControl control;
  control.cancel = &cancel;
  control.progress = [&](std::uint64_t done, std::uint64_t total) {
    // Cancels inside the first progress report that is neither at the start nor at the end, so the
    // save stops partway.
    if (done > 0 && done < total) cancel = true;
  };
  EXPECT_THROW(session.Save(ui, control), CancelledError);
  // The cancelled save leaves bid byte for byte as the snapshot.
  EXPECT_TRUE(ReadFile(bid) == ReadFile(saved));
  ASSERT_TRUE(session.Save(ui));
  // The next save still packs pbbf.xml and copies everything else, so the cancelled save recorded
  // nothing as packed.
  EXPECT_EQ(Repacked(saved, bid), std::set<std::string>{"pbbf.xml"});
  ExpectWorkingFolderContent(bid);
}

TEST(BidSessionWithoutApplicationTest, WorksOnTheFoldersItIsGiven) {
  const fs::path scratch = test::NewScratchFolder();
  // The setup's last member is nullptr; the empty recent list after a load is checked below.
  const WorkspaceSetup setup{scratch / "data", scratch / "temp", DefaultOf(Setting::ArchivePassword), nullptr};
  const fs::path bid = test::MakeSampleBid(setup, setup.userDataDir);
  BidSession session(setup);
  ScriptedUserInterface ui;
  ASSERT_TRUE(session.LoadTBS(bid, ui));
  // The working folder is created directly under the temp folder the setup names.
  EXPECT_EQ(session.FWorkDir().parent_path(), setup.tempDir);
  EXPECT_TRUE(session.Recent().Files().empty());

  // A null save answer stands for a dismissed dialog, and SaveAs then returns false.
  ui.saveFiles.push_back(std::nullopt);
  EXPECT_FALSE(session.SaveAs(ui));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  // With no application, the save dialog starts in the setup's user data folder.
  EXPECT_EQ(ui.dialogs[0].startFolder, setup.userDataDir);

  // Saving into the opened path works, and the saved bid opens again in a new session.
  ASSERT_TRUE(session.Save(ui));
  BidSession again(setup);
  ASSERT_TRUE(again.LoadTBS(bid, ui));
  EXPECT_EQ(again.FTBSFile(), bid);
}

}  // namespace
}  // namespace tbm
