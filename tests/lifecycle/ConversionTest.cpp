#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/CommUtil.h"
#include "core/Errors.h"
#include "core/FileIdentity.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Resources.h"
#include "core/zip/Archive.h"
#include "editors/BidInformation.h"
#include "lifecycle/Conversion.h"
#include "support/SampleBids.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "support/ZipHeaders.h"
#include "workspace/BidSession.h"
#include "workspace/DocumentTypes.h"

namespace tbm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class ConversionTest : public test::AppTest {
 protected:
  void SetUp() override {
    bidFile = test::MakeSampleBid(Workspace(), app.UserDataDir, "工程(投标).tbt");
    ASSERT_TRUE(bid.LoadTBS(bidFile, ui));
  }
  // A dialog that fills every row and confirms, as a person would.
  BidInfoDialog Confirming() {
    return [this](const fs::path& pbbf, const fs::path& record, bool readOnly) {
      dialogRuns.push_back(readOnly);
      BidInformation info;
      info.Build(pbbf, ui);
      info.LoadAnswers(record);
      for (auto& row : info.Rows())
        if (!row.IsFilled()) row.SetFromText(row.kind == BidInfoRow::Kind::Text ? "甲" : "1");
      return info.CheckFilled(ui) && info.Save(pbbf, record, ui);
    };
  }
  BidInfoDialog Cancelling() {
    return [this](const fs::path&, const fs::path&, bool readOnly) {
      dialogRuns.push_back(readOnly);
      return false;
    };
  }
  void AddResponse() {
    WriteFile(scratch / "技术标.pdf", "%PDF-1.4 technical bid");
    ui.openFiles.push_back(scratch / "技术标.pdf");
    ASSERT_TRUE(bid.AddFileToNode(*FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ"), ui));
  }

  fs::path bidFile;
  BidSession bid{Workspace()};
  ScriptedUserInterface ui;
  std::vector<bool> dialogRuns;
};

TEST_F(ConversionTest, ConfirmedBidBecomesABidReadyForSealing) {
  AddResponse();
  fs::path target = ConvertAndOpen(bid, Confirming(), ui);
  ASSERT_EQ(target, app.UserDataDir / "工程(投标签章).tbz");
  EXPECT_EQ(dialogRuns, std::vector<bool>{false});
  EXPECT_EQ(ui.Last()->text, "标书转换成功！");
  EXPECT_EQ(ui.paused, std::chrono::milliseconds(500 + 500 + 1000));
  EXPECT_EQ(bid.FTBSFile(), target);
  EXPECT_EQ(bid.FBSType(), kTypeTbz);
  EXPECT_FALSE(bid.IsModified());
  ASSERT_EQ(ui.waiting.size(), 2u);
  EXPECT_EQ(ui.waiting[0].prompt, "正在转换投标书，请等待...");
  EXPECT_EQ(ui.waiting[1].mode, WaitingMode::Close);

  auto config = bid.FConfigDoc();
  XmlNode project = RootOf(*config).child("XMXX");
  EXPECT_FALSE(project.child("ZBS"));
  EXPECT_FALSE(project.child("BAS"));
  EXPECT_EQ(Attr(bid.TBS(), "TBSLX"), "TBZ");
  XmlNode info = bid.TBS().child("SGTBS");
  EXPECT_EQ(Attr(info, "MC"), "投标函");
  for (auto [name, value] : {std::pair{"WJM", "sgtbs.xml"},
                             {"fcWjm", "sgtbs.xml"},
                             {"WJLJ", "/TBS/SGTBS/sgtbs.xml"},
                             {"WJLX", ".xml"},
                             {"WJKZM", ".xml"}})
    EXPECT_EQ(Attr(info, name), value) << name;
  std::vector<XmlNode> linked;
  ListFileNodes(*config, linked);
  for (XmlNode node : linked) {
    auto file = bid.LinkedFile(node);
    EXPECT_EQ(Attr(node, "fnWjdx"), std::to_string(FileSizeOf(*file))) << Attr(node, "WJLJ");
  }

  std::vector<std::string> expected = RelativeFileLinks(*config);
  expected.insert(expected.end(), {"config.xml", "CAInfo.xml", "pbbf.xml", "tbxy.xml"});
  EXPECT_EQ(ListArchiveEntries(target), expected);

  // The editable bid was saved before it was converted.
  auto entries = ListArchiveEntries(bidFile);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.find("JSBWJ/") != std::string::npos; }));
  EXPECT_TRUE(
      std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return e == "TBS/SGTBS/sgtbs.xml"; }));
}

// A linked file that went missing from the working folder is never left out of the bid: the
// save that starts the conversion fails naming it, before anything is converted, and the
// editable bid on disk stays as it was.
TEST_F(ConversionTest, ALinkedFileThatWentMissingStopsTheConversionWithItsName) {
  AddResponse();
  ASSERT_TRUE(bid.SaveBidPackage(bidFile));
  const std::string before = ReadFile(bidFile);
  fs::remove(*bid.LinkedFile(bid.TBS().child("TBJJCGL")));
  try {
    ConvertAndOpen(bid, Confirming(), ui);
    ADD_FAILURE() << "converted without the file";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::ListedFileMissing);
    EXPECT_EQ(e.Entry(), "TBS/TBJJCGL/TBJJCQD.xml");
  }
  EXPECT_TRUE(ReadFile(bidFile) == before);
  EXPECT_FALSE(fs::exists(app.UserDataDir / "工程(投标签章).tbz"));
  EXPECT_EQ(bid.FTBSFile(), bidFile);
  EXPECT_EQ(bid.FBSType(), kTypeTbt);
  EXPECT_TRUE(bid.ZBS());
}

// The files the conversion leaves alone come over from the editable bid it has just saved
// byte for byte; only the description it changes is packed again.
TEST_F(ConversionTest, FilesTheConversionLeavesAloneAreCopiedFromTheSavedBid) {
  AddResponse();
  const fs::path target = ConvertAndOpen(bid, Confirming(), ui);
  ASSERT_FALSE(target.empty());
  const std::string& password = bid.Setup().archivePassword;
  const auto saved = test::RawEntryBytes(bidFile, password), converted = test::RawEntryBytes(target, password);
  std::set<std::string> repacked;
  for (const auto& [name, bytes] : converted)
    if (!saved.count(name) || saved.at(name) != bytes) repacked.insert(name);
  EXPECT_EQ(repacked, std::set<std::string>{"config.xml"});
  EXPECT_GT(converted.size(), 4u);
  test::ExpectReadableByOtherTools(target, password);
}

// A conversion saves the bid first; a bid whose file already holds all of it (converted
// before, nothing changed since) is not written again, while one with a change is.
TEST_F(ConversionTest, TheSavedBidIsWrittenAgainOnlyWhenItChanged) {
  AddResponse();
  ASSERT_FALSE(ConvertAndOpen(bid, Confirming(), ui).empty());
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "a file added" : "nothing changed");
    ASSERT_TRUE(bid.LoadTBS(bidFile, ui));
    if (changed) {
      WriteFile(scratch / "施工组织.pdf", "%PDF-1.4 another part");
      ui.openFiles.push_back(scratch / "施工组织.pdf");
      ASSERT_TRUE(bid.AddFileToNode(*FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ"), ui));
    }
    const auto before = SettledIdentityOf(bidFile);
    ASSERT_TRUE(before);
    const std::size_t entries = ListArchiveEntries(bidFile).size();
    const fs::path target = ConvertAndOpen(bid, Confirming(), ui);
    ASSERT_FALSE(target.empty());
    EXPECT_EQ(IdentityOf(bidFile) != before, changed);
    EXPECT_EQ(ListArchiveEntries(bidFile).size(), entries + (changed ? 1 : 0));
    test::ExpectReadableByOtherTools(bidFile, bid.Setup().archivePassword);
    test::ExpectReadableByOtherTools(target, bid.Setup().archivePassword);
  }
}

// A conversion started while the attached files are still being extracted does not wait for
// them: their sizes come from the archive's catalogue and their bytes from the bid just saved.
TEST_F(ConversionTest, AConversionDuringTheBackgroundExtractionDoesNotWaitForIt) {
  AddResponse();
  bid.SaveBidPackage(bidFile);
  std::map<std::string, std::string> original;
  ReadArchiveEntries(bidFile, bid.Setup().archivePassword,
                     [&](const std::string& name, const char* data, std::size_t size) {
                       if (data) original[name].append(data, size);
                     });
  const ContentNode* response = FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ");
  ASSERT_EQ(response->children.size(), 1u);
  const auto attached = original.find(Attr(response->children.front()->element, "WJLJ").substr(1));
  ASSERT_NE(attached, original.end());

  BidSession lazy(Workspace());
  lazy.SetBackgroundExtraction({0, 2, true});  // every member in the background, workers held
  std::mutex mutex;
  std::set<std::string> extracted;
  lazy.onMemberExtracted = [&](const std::string& name, const fs::path&) {
    std::lock_guard<std::mutex> lock(mutex);
    extracted.insert(name);
  };
  ASSERT_TRUE(lazy.LoadTBS(bidFile, ui));
  ASSERT_TRUE(lazy.ExtractionPending(lazy.FWorkDir() / PathFromUtf8(attached->first)));

  const fs::path target = ConvertAndOpen(lazy, Confirming(), ui);
  ASSERT_FALSE(target.empty()) << ui.Texts().back();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(extracted.count(attached->first)) << "the conversion waited for the attachment";
  }
  std::map<std::string, std::string> converted;
  ReadArchiveEntries(target, bid.Setup().archivePassword,
                     [&](const std::string& name, const char* data, std::size_t size) {
                       if (data) converted[name].append(data, size);
                     });
  EXPECT_EQ(converted.at(attached->first), attached->second);
  for (const auto& [name, content] : converted) {
    if (name == "config.xml" || name == "TBS/SGTBS/sgtbs.xml") continue;  // written by the conversion
    EXPECT_EQ(content, original.at(name)) << name;
  }
  std::vector<XmlNode> linked;
  ListFileNodes(*lazy.FConfigDoc(), linked);
  ASSERT_FALSE(linked.empty());
  for (XmlNode node : linked) {
    const std::string link = Attr(node, "WJLJ");
    ASSERT_TRUE(converted.count(link.substr(1))) << link;
    EXPECT_EQ(Attr(node, "fnWjdx"), std::to_string(converted.at(link.substr(1)).size())) << link;
  }
}

// A member the background extraction found damaged cannot be carried into the bid ready for
// sealing: the conversion stops at its save, before anything is written or taken apart.
TEST_F(ConversionTest, AMemberFoundDamagedInTheBackgroundStopsTheConversionAtItsSave) {
  AddResponse();
  bid.SaveBidPackage(bidFile);
  const ContentNode* response = FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ");
  ASSERT_EQ(response->children.size(), 1u);
  const std::string attached = Attr(response->children.front()->element, "WJLJ").substr(1);
  bid.CloseDocument();
  test::DamageEntryData(bidFile, attached, 14);  // past the encryption header
  const std::string before = ReadFile(bidFile);

  BidSession lazy(Workspace());
  lazy.SetBackgroundExtraction({0, 2, false});
  std::atomic<int> told{0};
  lazy.onExtractionFailure = [&](const std::string&) { ++told; };
  ASSERT_TRUE(lazy.LoadTBS(bidFile, ui));
  for (int i = 0; i < 1000 && lazy.ExtractionProgress().done < lazy.ExtractionProgress().total; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(told, 1);
  const fs::path workDir = lazy.FWorkDir();
  const std::set<std::string> workFiles = test::FilesBelow(workDir);

  try {
    ConvertAndOpen(lazy, Confirming(), ui);
    ADD_FAILURE() << "the conversion went ahead without the member";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("已停止保存"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(attached), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(bidFile), before);
  EXPECT_FALSE(fs::exists(app.UserDataDir / "工程(投标签章).tbz"));
  EXPECT_EQ(lazy.FTBSFile(), bidFile);
  EXPECT_EQ(lazy.FWorkDir(), workDir);
  ASSERT_TRUE(lazy.Tree());
  EXPECT_EQ(lazy.Tree()->children.size(), 2u) << "the tender side is still in the tree";
  std::set<std::string> after = test::FilesBelow(workDir);
  after.erase("TBS/SGTBS/sgtbs.xml");  // the confirmed bid information, kept for the next try
  std::set<std::string> expected = workFiles;
  expected.erase("TBS/SGTBS/sgtbs.xml");
  EXPECT_EQ(after, expected);
}

TEST_F(ConversionTest, UnconfirmedInformationKeepsTheOpenDocument) {
  AddResponse();
  const fs::path workDir = bid.FWorkDir();
  const std::string onDisk = ReadFile(bidFile);
  EXPECT_TRUE(ConvertAndOpen(bid, Cancelling(), ui).empty());
  EXPECT_EQ(ui.Last()->text, "必须确认 施工投标书！");
  EXPECT_EQ(ui.Last()->caption, "转换");
  EXPECT_EQ(ReadFile(bidFile), onDisk);
  EXPECT_EQ(bid.FWorkDir(), workDir);
  EXPECT_TRUE(bid.IsModified());  // the added file is still unsaved work, not dropped
  EXPECT_EQ(FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ")->children.size(), 1u);
  EXPECT_FALSE(fs::exists(app.UserDataDir / "工程(投标签章).tbz"));
}

TEST_F(ConversionTest, ABidWithoutResponseFilesIsNotConverted) {
  // Only the record itself would be linked on the bid side.
  while (XmlNode quotation = bid.TBS().child("TBJJCGL")) bid.TBS().remove_child(quotation);
  bid.SaveConfig();
  const fs::path workDir = bid.FWorkDir();
  EXPECT_TRUE(ConvertAndOpen(bid, Confirming(), ui).empty());
  EXPECT_NE(std::find(ui.Texts().begin(), ui.Texts().end(), "缺少投标响应文件！\r\n请在相应的节点添加投标响应文件。"),
            ui.Texts().end());
  EXPECT_FALSE(fs::exists(app.UserDataDir / "工程(投标签章).tbz"));
  // The saved editable bid is open again, in a fresh working folder, with its tender side.
  EXPECT_EQ(bid.FTBSFile(), bidFile);
  EXPECT_NE(bid.FWorkDir(), workDir);
  EXPECT_TRUE(bid.ZBS());
  EXPECT_EQ(bid.FBSType(), kTypeTbt);
}

TEST_F(ConversionTest, ReadOnlyInformationNeverChangesTheDescription) {
  const std::string config = ReadFile(bid.FConfigFile());
  EXPECT_TRUE(ConfirmBidInformation(bid, true, Cancelling(), ui));
  EXPECT_EQ(dialogRuns, std::vector<bool>{true});
  EXPECT_EQ(ReadFile(bid.FConfigFile()), config);
  EXPECT_FALSE(bid.IsModified());
  // The placeholder record was written for the dialog to show.
  EXPECT_EQ(bid.FSgtbsFile(), bid.FWorkDir() / "TBS" / "SGTBS" / "sgtbs.xml");
  EXPECT_EQ(ReadFile(bid.FSgtbsFile()), std::string(FindResource("SGTBSXML", "xmlfile")));

  // A confirmed editable run links the record and marks the bid changed.
  EXPECT_TRUE(ConfirmBidInformation(bid, false, Confirming(), ui));
  EXPECT_TRUE(bid.IsModified());
  EXPECT_EQ(Attr(bid.SGTBS(), "WJLJ"), "/TBS/SGTBS/sgtbs.xml");
  EXPECT_EQ(Attr(bid.SGTBS(), "fnWjdx"), std::to_string(FileSizeOf(bid.FSgtbsFile())));
  const ContentNode* node = FindNodeByPath(*bid.Tree(), "TBS/sgtbs.xml");
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->IsFile);
  EXPECT_FALSE(node->CanEdit);

  // Without the node there is nothing to confirm.
  bid.TBS().remove_child(bid.TBS().child("SGTBS"));
  EXPECT_FALSE(ConfirmBidInformation(bid, false, Confirming(), ui));
  EXPECT_EQ(ui.Last()->text, "找不到施工投标书节点");
  EXPECT_EQ(ui.Last()->caption, "施工投标书-内部错误");
}

// A conversion stopped after it saved the editable bid puts back what it saved: the open
// document, its working folder and the file on disk hold the unconverted bid, and the person
// hears what happened. Before, the half-converted document stayed open as the .tbt, and the
// next save wrote it into the file.
TEST_F(ConversionTest, AConversionStoppedAfterTheSaveReopensTheSavedBid) {
  AddResponse();  // unsaved work, which the save before the conversion keeps
  ASSERT_TRUE(ConfirmForConversion(bid, Confirming(), ui));
  const std::string config = ReadFile(bid.FConfigFile());
  const std::set<std::string> workFiles = test::FilesBelow(bid.FWorkDir());
  const std::string stage = Attr(bid.TBS(), "TBSLX");
  ASSERT_NE(stage, "TBZ");
  const fs::path target = app.UserDataDir / "工程(投标签章).tbz";
  WriteFile(scratch / "blocker", "a file where a folder would have to be");

  // Stops the conversion at its n-th pause: the first follows the removal of the tender side,
  // the second comes right before packing.
  struct Stopping : ScriptedUserInterface {
    std::atomic<bool> cancel{false};
    int stopAt = 0;
    int pauses = 0;
    void Pause(std::chrono::milliseconds ms) override {
      ScriptedUserInterface::Pause(ms);
      if (++pauses == stopAt) cancel = true;
    }
  };
  struct Case {
    const char* name;
    int stopAt;
    fs::path target;
    const char* caption;
    const char* text;
  };
  const Case cases[] = {
      {"cancelled after the tender side was removed", 1, target, "提示", "标书转换已取消"},
      {"cancelled before packing", 2, target, "提示", "标书转换已取消"},
      {"the target cannot be written", 0, scratch / "blocker" / "工程(投标签章).tbz", "转换失败", "标书转换失败！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stopping stopping;
    stopping.stopAt = c.stopAt;
    OperationControl control;
    control.cancel = &stopping.cancel;
    const fs::path workDir = bid.FWorkDir();
    const ConversionResult result = ConvertConfirmedBid(bid, c.target, stopping, control);
    EXPECT_EQ(result, ConversionResult::Failed);
    EXPECT_TRUE(FinishConversion(bid, result, c.target, stopping, control).empty());

    ASSERT_FALSE(stopping.messages.empty());
    EXPECT_EQ(stopping.messages[0].caption, c.caption);
    EXPECT_EQ(stopping.messages[0].text.rfind(c.text, 0), 0u) << stopping.messages[0].text;
    EXPECT_EQ(stopping.messages.size(), 1u) << stopping.messages.back().text;
    EXPECT_EQ(stopping.waiting.back().mode, WaitingMode::Close);
    EXPECT_FALSE(fs::exists(target));

    // The open document is the saved editable bid, in a fresh working folder.
    EXPECT_EQ(bid.FTBSFile(), bidFile);
    EXPECT_EQ(bid.FBSType(), kTypeTbt);
    EXPECT_NE(bid.FWorkDir(), workDir);
    EXPECT_FALSE(bid.IsModified());
    EXPECT_TRUE(bid.ZBS() && bid.BAS());
    EXPECT_EQ(Attr(bid.TBS(), "TBSLX"), stage);
    ASSERT_TRUE(bid.Tree());
    EXPECT_EQ(bid.Tree()->children.size(), 2u) << "the tender side is back in the tree";
    EXPECT_EQ(FindNodeByPath(*bid.Tree(), "TBS/JSBBF/JSBWJ")->children.size(), 1u);
    EXPECT_EQ(ReadFile(bid.FConfigFile()), config);
    EXPECT_EQ(test::FilesBelow(bid.FWorkDir()), workFiles);

    // The file on disk holds the same, and saving again keeps it so.
    const fs::path onDisk = scratch / ("on-disk-" + std::to_string(c.stopAt));
    UnzipAll(bidFile, onDisk, "*.*", app.ArchivePassword());
    EXPECT_EQ(ReadFile(onDisk / "config.xml"), config);
    EXPECT_EQ(test::FilesBelow(onDisk), workFiles);
    ASSERT_TRUE(bid.Save(stopping));
    EXPECT_EQ(ListArchiveEntries(bidFile).size(), workFiles.size());
  }
}

TEST(Watermark, SettingsWithDefaultsAndText) {
  fs::path dir = test::NewScratchFolder();
  IniFile empty(dir / "empty.ini");
  WatermarkSettings defaults = ReadWatermarkSettings(empty);
  EXPECT_EQ(defaults.count, 3);
  EXPECT_EQ(defaults.positions, (std::vector<std::pair<int, int>>{{250, 0}, {100, 250}, {0, 500}}));
  EXPECT_EQ(defaults.fontName, "宋体");
  EXPECT_EQ(defaults.fontSize, 48);
  EXPECT_EQ(defaults.red, 128);

  WriteFile(dir / "w.ini",
            "[WaterMark]\r\nWmCount=4\r\nPX_1=7\r\nPY_3=9\r\nTextRepeat=2\r\nFmtTextPrefix=A\r\n"
            "FmtTextDate=yyyy-mm-dd hh:nn:ss.zzz\r\nFmtTextSuffix=B\r\n");
  IniFile ini(dir / "w.ini");
  WatermarkSettings w = ReadWatermarkSettings(ini);
  EXPECT_EQ(w.positions, (std::vector<std::pair<int, int>>{{250, 0}, {7, 250}, {0, 500}, {0, 9}}));
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 31;
  t.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(42);
  EXPECT_EQ(w.Text(when), "A2024-03-05 14:07:31.042BA2024-03-05 14:07:31.042B");
  EXPECT_EQ(FormatDateTime("YYYYMMDDHHNNSSZZZ", when), "20240305140731042");
}

}  // namespace
}  // namespace tbm
